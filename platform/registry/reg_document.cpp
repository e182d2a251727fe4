// The registry document: values, the keys and their look-ups, the changes a writer makes,
// and the text a document is written back as. Lines read from the file are written back as
// they were unless their value changed.
#include <cstdio>

#include "platform/registry/reg_text.h"
#include "platform/registry/registry.h"

namespace zuk::registry {

// The factories fill only the field that belongs to their type and check nothing; bad names or
// text are caught later by checkValue, when SetValue is called.
Value Value::Sz(std::string name, std::string text) {
  Value v;
  v.name = std::move(name);
  v.type = kRegSz;
  v.text = std::move(text);
  return v;
}

Value Value::ExpandSz(std::string name, std::string text) {
  Value v = Sz(std::move(name), std::move(text));
  v.type = kRegExpandSz;
  return v;
}

Value Value::MultiSz(std::string name, std::vector<std::string> strings) {
  Value v;
  v.name = std::move(name);
  v.type = kRegMultiSz;
  v.strings = std::move(strings);
  return v;
}

Value Value::Dword(std::string name, uint32_t d) {
  Value v;
  v.name = std::move(name);
  v.type = kRegDword;
  v.dword = d;
  return v;
}

// The type is a parameter so that types without a field of their own can be carried as raw bytes;
// DataSize, checkValue and valueLines handle those in their default branches.
Value Value::Binary(std::string name, std::vector<uint8_t> bytes, uint32_t type) {
  Value v;
  v.name = std::move(name);
  v.type = type;
  v.bytes = std::move(bytes);
  return v;
}

// Sizes count the stored UTF-8 bytes with terminators, not the UTF-16 bytes that valueLines
// writes. Text "abc" gives 4.
uint64_t Value::DataSize() const {
  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      return text.size() + 1;
    case kRegMultiSz: {
      // Starts at 1 for the NUL that ends the whole list: {"ab", "c"} gives 1 + 3 + 2 = 6, and an
      // empty list gives 1.
      uint64_t n = 1;
      for (const auto& s : strings) n += s.size() + 1;
      return n;
    }
    case kRegDword:
      return 4;
    default:
      return bytes.size();
  }
}

// Names are compared exactly here, while Find and SetValue fold case, so two spellings of one name
// are unequal values.
bool Value::operator==(const Value& o) const {
  return name == o.name && type == o.type && text == o.text && strings == o.strings &&
         dword == o.dword && bytes == o.bytes;
}

namespace {

bool hasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Result invalid(const std::string& what) { return Result::Error(Code::kInvalid, what); }

Result checkValue(const Value& v) {
  if (hasLineBreakOrNul(v.name)) return invalid("a value name may not hold a line break or NUL");
  std::vector<uint8_t> scratch;
  switch (v.type) {
    case kRegSz:
    case kRegExpandSz:
      if (v.text.find('\0') != std::string::npos) return invalid("a text value may not hold NUL");
      // Only text that will be written as hex must convert to UTF-16. Plain single-line text is
      // written quoted, so it is not tested for UTF-8.
      if ((v.type == kRegExpandSz || hasLineBreakOrNul(v.text)) && !Utf8ToUtf16(v.text, &scratch))
        return invalid("the text of value \"" + v.name + "\" is not UTF-8");
      return Result::Ok();
    case kRegMultiSz:
      for (const auto& s : v.strings) {
        // An empty string would put a bare terminator inside the list, which is how the list's end
        // is marked.
        if (s.empty() || s.find('\0') != std::string::npos)
          return invalid("the strings of a multi-string value must be non-empty, without NUL");
        if (!Utf8ToUtf16(s, &scratch))
          return invalid("the strings of value \"" + v.name + "\" are not UTF-8");
      }
      return Result::Ok();
    default:
      return Result::Ok();
  }
}

// "hex(n):" data wrapped as the format's editor wraps it: lines of at most 80 characters,
// each but the last ending in ",\".
std::vector<std::string> hexLines(std::string head, const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines;
  std::string line = std::move(head);
  for (size_t i = 0; i < bytes.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    line += b;
    if (i + 1 < bytes.size()) {
      line += ',';
      // The test runs after a whole "xx," has been added, so a byte is never split. A continuation
      // line has 2 spaces and 3 characters per byte: at 25 bytes it reaches 77, and the backslash
      // makes 78.
      if (line.size() >= 76) {
        lines.push_back(line + "\\");
        line = "  ";
      }
    }
  }
  // The last line has no comma or backslash. With no bytes at all, the head alone is the single
  // line returned.
  lines.push_back(line);
  return lines;
}

std::vector<uint8_t> utf16z(const std::string& s) {
  std::vector<uint8_t> out;
  Utf8ToUtf16(s, &out);
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::string> valueLines(const Value& v) {
  // A value with an empty name is the key's default value, written as "@" without quotes.
  std::string head = v.name.empty() ? "@=" : Quote(v.name) + "=";
  char type[16];
  std::snprintf(type, sizeof type, "hex(%x):", v.type);
  switch (v.type) {
    case kRegSz:
      // A line break inside quotes would split the entry over several lines of the file, so such
      // text goes out as hex instead.
      if (hasLineBreakOrNul(v.text)) return hexLines(head + type, utf16z(v.text));
      return {head + Quote(v.text)};
    case kRegExpandSz:
      return hexLines(head + type, utf16z(v.text));
    case kRegMultiSz: {
      std::vector<uint8_t> data;
      for (const auto& s : v.strings) {
        // Relies on Utf8ToUtf16 appending to data, since the strings are gathered in one buffer.
        // {"a"} becomes 2 bytes, 2 for its terminator and 2 for the list's end.
        Utf8ToUtf16(s, &data);
        data.push_back(0);
        data.push_back(0);
      }
      data.push_back(0);
      data.push_back(0);
      return hexLines(head + type, data);
    }
    case kRegDword: {
      char d[24];
      std::snprintf(d, sizeof d, "dword:%08x", v.dword);
      return {head + d};
    }
    case kRegBinary:
      return hexLines(head + "hex:", v.bytes);
    default:
      return hexLines(head + type, v.bytes);
  }
}

}  // namespace

Document::Section* Document::section(std::string_view path) {
  for (auto& s : sections_)
    if (EqualFold(s.path, path)) return &s;
  return nullptr;
}

const Document::Section* Document::section(std::string_view path) const {
  for (const auto& s : sections_)
    if (EqualFold(s.path, path)) return &s;
  return nullptr;
}

// A new section goes at the end, which keeps the order of those already there. Parent keys get no
// section; HasKey and SubKeys infer them from the longer paths.
Document::Section& Document::sectionFor(std::string_view path) {
  if (Section* s = section(path)) return *s;
  sections_.push_back(Section{std::string(path), {}, {}});
  return sections_.back();
}

void Document::removeTree(std::string_view path) {
  std::erase_if(sections_, [&](const Section& s) { return IsWithin(s.path, path); });
}

bool Document::HasKey(std::string_view path) const {
  std::string p;
  if (!NormalizePath(path, &p)) return false;
  // A key also exists when only something below it has a section: with just A\B\C present, A and
  // A\B are found too.
  for (const auto& s : sections_)
    if (IsWithin(s.path, p)) return true;
  return false;
}

std::vector<std::string> Document::SubKeys(std::string_view path) const {
  std::vector<std::string> names;
  std::string p;
  if (!NormalizePath(path, &p)) return names;
  for (const auto& s : sections_) {
    // Skips the key itself, and guarantees that the substr below starts within the path.
    if (s.path.size() <= p.size() || !IsWithin(s.path, p)) continue;
    std::string rest = s.path.substr(p.size() + 1);
    // Keeps only the next level: for key A, section A\B\C leaves "B\C" and yields "B". Without a
    // backslash the whole rest is the name.
    std::string child = rest.substr(0, rest.find('\\'));
    bool seen = false;
    // Several sections may share a child, perhaps in different case; the first spelling met is the
    // one returned.
    for (const auto& n : names) seen = seen || EqualFold(n, child);
    if (!seen) names.push_back(child);
  }
  return names;
}

std::vector<Value> Document::Values(std::string_view path) const {
  std::vector<Value> values;
  std::string p;
  if (!NormalizePath(path, &p)) return values;
  if (const Section* s = section(p))
    for (const auto& e : s->entries) values.push_back(e.value);
  return values;
}

// The pointer leads into the document's own entry, so it must not be used after that entry is
// deleted. Null covers a bad path, a missing key and a missing value alike.
const Value* Document::Find(std::string_view path, std::string_view name) const {
  std::string p;
  if (!NormalizePath(path, &p)) return nullptr;
  const Section* s = section(p);
  if (s == nullptr) return nullptr;
  for (const auto& e : s->entries)
    if (EqualFold(e.value.name, name)) return &e.value;
  return nullptr;
}

Result Document::CreateKey(std::string_view path) {
  std::string p;
  if (!NormalizePath(path, &p)) return invalid("bad key path \"" + std::string(path) + "\"");
  sectionFor(p);
  return Result::Ok();
}

Result Document::SetValue(std::string_view path, const Value& value) {
  std::string p;
  if (!NormalizePath(path, &p)) return invalid("bad key path \"" + std::string(path) + "\"");
  // Checked before sectionFor, so a refused value does not leave a new empty key behind.
  Result r = checkValue(value);
  if (!r.ok()) return r;
  Section& s = sectionFor(p);
  for (auto& e : s.entries) {
    if (EqualFold(e.value.name, value.name)) {
      // The assignment overwrites the name too, so the spelling already in the document is saved
      // and put back. The entry's comments stay.
      std::string kept = e.value.name;
      e.value = value;
      e.value.name = kept;
      // Empty raw lines make Serialize build the text from the new value; left in place, the old
      // text would be written.
      e.raw.clear();
      return Result::Ok();
    }
  }
  s.entries.push_back(Entry{value, {}, {}});
  return Result::Ok();
}

Result Document::DeleteValue(std::string_view path, std::string_view name) {
  std::string p;
  if (!NormalizePath(path, &p)) return invalid("bad key path \"" + std::string(path) + "\"");
  if (Section* s = section(p)) {
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
      if (EqualFold(it->value.name, name)) {
        // Takes the entry's comments and raw lines with it. The iterator is invalid afterwards,
        // hence the immediate return.
        s->entries.erase(it);
        return Result::Ok();
      }
    }
  }
  return Result::Error(Code::kNotFound, "no value \"" + std::string(name) + "\" in " + p);
}

Result Document::DeleteKey(std::string_view path) {
  std::string p;
  if (!NormalizePath(path, &p)) return invalid("bad key path \"" + std::string(path) + "\"");
  if (!HasKey(p)) return Result::Error(Code::kNotFound, "no key " + p);
  // Removes the subkeys too. A parent that had no section of its own and existed only through this
  // tree disappears with it.
  removeTree(p);
  return Result::Ok();
}

std::string Document::Serialize() const {
  std::string out = std::string(kHeader) + "\n\n";
  for (const auto& s : sections_) {
    for (const auto& c : s.comments) out += c + "\n";
    out += "[" + s.path + "]\n";
    for (const auto& e : s.entries) {
      for (const auto& c : e.comments) out += c + "\n";
      // Entries with raw lines are copied out verbatim; new or changed ones have none and are
      // formatted by valueLines. The conditional yields a temporary vector that lives until the
      // loop ends.
      for (const auto& l : e.raw.empty() ? valueLines(e.value) : e.raw) out += l + "\n";
    }
    out += "\n";
  }
  for (const auto& c : trailer_) out += c + "\n";
  return out;
}

}  // namespace zuk::registry
