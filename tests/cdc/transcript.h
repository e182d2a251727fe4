// Reading the apply target's transcript: one JSON object per line, one line per event.
//
//   {"event":"connect"|"close","conn":S}
//   {"event":"control","conn":S,"id":"0xCFCF","result":1}
//   {"event":"payload","conn":S,"seq":N,"caller":N,"coalesced":0|1,"id":"0x2026",
//    "fields":[[id,length,"HEX"],...]}
//   {"event":"remaining","sessions":N,"links":N,"convs":N}
//
// A payload line stands for one payload message (each message of a coalesced frame has its
// own line, with the frame's sequence and caller value). A field's data is upper-case hex; an
// array field has [[length,"HEX"],...] in its place, one pair per element; a field whose data
// the target does not show (the sign-on's password and user id, a null field) has null.
//
// Json parses one line into a small value tree; Payloads() picks the payload events of a
// transcript; PayloadLine() writes the line a message must give, for exact comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ztest::transcript {

// A JSON value: null, an integer, a text, an array or an object.
struct Json {
  enum class Kind { kNull, kNumber, kText, kArray, kObject };
  Kind kind = Kind::kNull;
  int64_t number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool IsNull() const { return kind == Kind::kNull; }
  // A member of an object (a null value when there is none).
  const Json& operator[](const std::string& name) const {
    static const Json none;
    auto it = members.find(name);
    return it != members.end() ? it->second : none;
  }
  const Json& operator[](size_t i) const {
    static const Json none;
    return i < items.size() ? items[i] : none;
  }
  bool Has(const std::string& name) const { return members.count(name) != 0; }

  // The value of one line, or nothing when the line is not one whole JSON value.
  static std::optional<Json> Parse(const std::string& line) {
    size_t at = 0;
    Json v;
    if (!Value(line, &at, &v, 0)) return std::nullopt;
    Space(line, &at);
    if (at != line.size()) return std::nullopt;
    return v;
  }

 private:
  static void Space(const std::string& s, size_t* at) {
    while (*at < s.size() && (s[*at] == ' ' || s[*at] == '\t' || s[*at] == '\r')) ++*at;
  }
  static bool Text(const std::string& s, size_t* at, std::string* out) {
    if (*at >= s.size() || s[*at] != '"') return false;
    for (++*at; *at < s.size(); ++*at) {
      const char c = s[*at];
      if (c == '"') {
        ++*at;
        return true;
      }
      if (c == '\\') {
        if (++*at >= s.size()) return false;
        const char e = s[*at];
        out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      } else {
        out->push_back(c);
      }
    }
    return false;
  }
  static bool Value(const std::string& s, size_t* at, Json* v, int depth) {
    if (depth > 16) return false;
    Space(s, at);
    if (*at >= s.size()) return false;
    const char c = s[*at];
    if (c == '"') {
      v->kind = Kind::kText;
      return Text(s, at, &v->text);
    }
    if (c == '[' || c == '{') {
      const bool array = c == '[';
      v->kind = array ? Kind::kArray : Kind::kObject;
      ++*at;
      Space(s, at);
      if (*at < s.size() && s[*at] == (array ? ']' : '}')) {
        ++*at;
        return true;
      }
      for (;;) {
        Json item;
        std::string name;
        if (!array) {
          Space(s, at);
          if (!Text(s, at, &name)) return false;
          Space(s, at);
          if (*at >= s.size() || s[*at] != ':') return false;
          ++*at;
        }
        if (!Value(s, at, &item, depth + 1)) return false;
        if (array) v->items.push_back(std::move(item));
        else v->members[name] = std::move(item);
        Space(s, at);
        if (*at >= s.size()) return false;
        if (s[*at] == ',') {
          ++*at;
          continue;
        }
        if (s[*at] != (array ? ']' : '}')) return false;
        ++*at;
        return true;
      }
    }
    if (s.compare(*at, 4, "null") == 0) {
      *at += 4;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      char* end = nullptr;
      v->kind = Kind::kNumber;
      v->number = std::strtoll(s.c_str() + *at, &end, 10);
      *at = static_cast<size_t>(end - s.c_str());
      return true;
    }
    return false;
  }
};

// One field of a payload line. For an array field, elements holds (length, hex) per element.
struct Field {
  uint32_t id = 0;
  int32_t length = 0;
  bool shown = false;  // false: null in place of the data
  std::string hex;
  bool array = false;
  std::vector<std::pair<int32_t, std::string>> elements;
};

// One payload event.
struct Payload {
  uint64_t conn = 0;
  uint32_t seq = 0;
  uint32_t caller = 0;
  int coalesced = 0;
  uint32_t id = 0;  // the message id
  std::vector<Field> fields;
  std::string line;  // the line as the target wrote it

  // The field of that id, or null.
  const Field* Find(uint32_t fieldId) const {
    for (const Field& f : fields)
      if (f.id == fieldId) return &f;
    return nullptr;
  }
};

// The event name of a line ("" for a line that is not an event).
inline std::string EventOf(const std::string& line) {
  const std::optional<Json> v = Json::Parse(line);
  return v ? (*v)["event"].text : std::string();
}

// A payload line read into its parts, or nothing for any other line.
inline std::optional<Payload> ParsePayload(const std::string& line) {
  const std::optional<Json> v = Json::Parse(line);
  if (!v || (*v)["event"].text != "payload") return std::nullopt;
  Payload p;
  p.line = line;
  p.conn = static_cast<uint64_t>((*v)["conn"].number);
  p.seq = static_cast<uint32_t>((*v)["seq"].number);
  p.caller = static_cast<uint32_t>((*v)["caller"].number);
  p.coalesced = static_cast<int>((*v)["coalesced"].number);
  p.id = static_cast<uint32_t>(std::strtoul((*v)["id"].text.c_str(), nullptr, 16));
  for (const Json& f : (*v)["fields"].items) {
    Field field;
    field.id = static_cast<uint32_t>(f[0].number);
    field.length = static_cast<int32_t>(f[1].number);
    const Json& data = f[2];
    field.shown = !data.IsNull();
    if (data.kind == Json::Kind::kArray) {
      field.array = true;
      for (const Json& e : data.items) field.elements.emplace_back(static_cast<int32_t>(e[0].number), e[1].text);
    } else {
      field.hex = data.text;
    }
    p.fields.push_back(std::move(field));
  }
  return p;
}

// The payload events of a transcript, in order (optionally only those of one message id).
inline std::vector<Payload> Payloads(const std::vector<std::string>& lines, uint32_t id = 0) {
  std::vector<Payload> out;
  for (const std::string& l : lines)
    if (std::optional<Payload> p = ParsePayload(l); p && (id == 0 || p->id == id)) out.push_back(std::move(*p));
  return out;
}

// Upper-case hex of bytes, as the transcript writes field data.
inline std::string HexOf(const void* data, size_t n) {
  static const char* k = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}

// The fields part of a payload line, built from its parts: a shown field as [id,length,"HEX"],
// a hidden one as [id,length,null], an array as [id,length,[[length,"HEX"],...]].
inline std::string FieldText(const Field& f) {
  std::string s = "[" + std::to_string(f.id) + "," + std::to_string(f.length) + ",";
  if (f.array) {
    s += "[";
    for (size_t i = 0; i < f.elements.size(); ++i) {
      if (i != 0) s += ",";
      s += "[" + std::to_string(f.elements[i].first) + ",\"" + f.elements[i].second + "\"]";
    }
    s += "]";
  } else if (f.shown) {
    s += "\"" + f.hex + "\"";
  } else {
    s += "null";
  }
  return s + "]";
}

// The line the target writes for a payload message with these parts.
inline std::string PayloadLine(uint64_t conn, uint32_t seq, uint32_t caller, int coalesced,
                               uint32_t id, const std::vector<Field>& fields) {
  char idText[16];
  std::snprintf(idText, sizeof idText, "0x%04X", id);
  std::string s = "{\"event\":\"payload\",\"conn\":" + std::to_string(conn) + ",\"seq\":" +
                  std::to_string(seq) + ",\"caller\":" + std::to_string(caller) +
                  ",\"coalesced\":" + std::to_string(coalesced) + ",\"id\":\"" + idText +
                  "\",\"fields\":[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) s += ",";
    s += FieldText(fields[i]);
  }
  return s + "]}";
}

// Field makers for PayloadLine.
inline Field Shown(uint32_t id, const std::string& bytes) {
  Field f;
  f.id = id;
  f.length = static_cast<int32_t>(bytes.size());
  f.shown = true;
  f.hex = HexOf(bytes.data(), bytes.size());
  return f;
}
inline Field Hidden(uint32_t id, int32_t length) {
  Field f;
  f.id = id;
  f.length = length;
  return f;
}
// An array field: its length on the wire and its elements (a null element as (-1, "")).
inline Field Array(uint32_t id, int32_t length, const std::vector<std::pair<int32_t, std::string>>& elements) {
  Field f;
  f.id = id;
  f.length = length;
  f.array = true;
  f.shown = true;
  f.elements = elements;
  return f;
}

}  // namespace ztest::transcript
