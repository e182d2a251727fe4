// The payload lines of cdc_apply_peer's transcript, read into records: one per payload
// message the peer received, its fields as "id/length/HEX" texts (an array field as
// "id/length/[length:HEX,...]", a field shown without bytes as "id/length/null").
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ztest {

struct PayloadLine {
  uint64_t conn = 0;
  uint32_t seq = 0;
  uint32_t caller = 0;
  int coalesced = 0;
  uint32_t id = 0;
  std::vector<std::string> fields;
  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (const std::string& f : fields) out.push_back(static_cast<uint32_t>(std::stoul(f)));
    return out;
  }
};

namespace detail {

// A number, a string, null or a (nested) array at *at, written back in the field form.
inline std::string Value(const std::string& s, size_t* at) {
  size_t i = *at;
  std::string out;
  if (s[i] == '"') {
    const size_t end = s.find('"', i + 1);
    out = s.substr(i + 1, end - i - 1);
    *at = end + 1;
  } else if (s[i] == '[') {
    out = "[";
    ++i;
    bool first = true;
    while (i < s.size() && s[i] != ']') {
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (!first) out += ",";
      first = false;
      // An element [length,"HEX"] is written length:HEX.
      if (s[i] == '[') {
        ++i;
        std::string length = Value(s, &i);
        ++i;  // ','
        std::string bytes = Value(s, &i);
        ++i;  // ']'
        out += length + ":" + bytes;
      } else {
        out += Value(s, &i);
      }
    }
    out += "]";
    *at = i + 1;
  } else {
    size_t end = i;
    while (end < s.size() && s[end] != ',' && s[end] != ']' && s[end] != '}') ++end;
    out = s.substr(i, end - i);
    *at = end;
  }
  return out;
}

inline std::string Member(const std::string& line, const std::string& key) {
  const size_t k = line.find("\"" + key + "\":");
  if (k == std::string::npos) return std::string();
  size_t at = k + key.size() + 3;
  return Value(line, &at);
}

}  // namespace detail

inline std::vector<PayloadLine> PayloadLines(const std::vector<std::string>& transcript) {
  std::vector<PayloadLine> out;
  for (const std::string& l : transcript) {
    if (l.find("\"event\":\"payload\"") == std::string::npos) continue;
    PayloadLine p;
    p.conn = std::strtoull(detail::Member(l, "conn").c_str(), nullptr, 10);
    p.seq = static_cast<uint32_t>(std::strtoul(detail::Member(l, "seq").c_str(), nullptr, 10));
    p.caller = static_cast<uint32_t>(std::strtoul(detail::Member(l, "caller").c_str(), nullptr, 10));
    p.coalesced = std::atoi(detail::Member(l, "coalesced").c_str());
    p.id = static_cast<uint32_t>(std::strtoul(detail::Member(l, "id").c_str(), nullptr, 16));
    const size_t f = l.find("\"fields\":[");
    if (f != std::string::npos) {
      size_t i = f + 10;
      while (i < l.size() && l[i] != ']') {
        if (l[i] == ',') {
          ++i;
          continue;
        }
        // [id,length,value]
        ++i;
        const std::string id = detail::Value(l, &i);
        ++i;
        const std::string length = detail::Value(l, &i);
        ++i;
        const std::string value = detail::Value(l, &i);
        ++i;  // ']'
        p.fields.push_back(id + "/" + length + "/" + value);
      }
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace ztest
