// Reading a registry file: the header line, key headers ("[path]", "[-path]" deletes a key
// and its subkeys), value lines ("name"=data, @=data, "name"=- deletes), quoted strings with
// their escapes, dword: and hex(n): data with continued lines, comments. Files saved as
// UTF-16LE with a byte-order mark are read too. Anything else is refused with its line.
#include <cstdio>

#include "platform/registry/reg_text.h"
#include "platform/registry/registry.h"

namespace zuk::registry {

namespace {

// Only spaces and tabs go. Carriage returns are cut by Run() before it, and the result is a view
// into the same buffer, not a copy.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Gives -1 for a character that is no hexadecimal digit, which callers test before using the
// result.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number of 1 to 8 digits.
bool hexNumber(std::string_view s, uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = hexDigit(c);
    if (d < 0) return false;
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 * 16 + 15 = 31. The
    // limit of eight digits is what keeps the value within 32 bits.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

// Parses one text in one Run(). The state carries over from line to line and is not reset at the
// start, so each text needs a new Parser.
class Parser {
 public:
  Parser(std::string source, Document* doc) : source_(std::move(source)), doc_(doc) {}

  Result Run(std::string_view text);

 private:
  Result bad(const std::string& why) const {
    return Result::Error(Code::kBadFile, source_ + ":" + std::to_string(line_) + ": " + why);
  }
  Result header(std::string_view t);
  Result valueLine(std::string_view t);
  Result quoted(std::string_view* t, std::string* out);
  Result hexData(std::string_view data, uint32_t type, Value* v);

  std::string source_;
  Document* doc_;
  // Views into the text given to Run(), which must stay alive and unchanged until Run() returns.
  std::vector<std::string_view> lines_;
  size_t index_ = 0;  // the line being read
  size_t line_ = 0;   // its number, from 1
  // Points into doc_->sections_, whose elements can move when a section is added or removed.
  // header() therefore sets it again after each such change; null means that no key is open.
  Document::Section* current_ = nullptr;
  // Comment lines waiting for an owner: the next key header or value takes them, and those left at
  // the end become the trailer.
  std::vector<std::string> comments_;
  // The source lines of the value being read, more than one when hex data is continued.
  std::vector<std::string> raw_;
};

Result Parser::Run(std::string_view text) {
  // The <= lets empty text and text ending in a line feed yield one last empty line: "a\n" gives
  // "a" and "". Blank lines are skipped below, so this does no harm.
  for (size_t b = 0; b <= text.size();) {
    size_t e = text.find('\n', b);
    if (e == std::string_view::npos) e = text.size();
    std::string_view l = text.substr(b, e - b);
    // CRLF ends a line as LF does; so do stray CRs in front of the LF, which a rewrite (LF
    // only) would otherwise hand to the next reading as a line end of their own.
    while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines_.push_back(l);
    b = e + 1;
  }
  bool seenHeader = false;
  for (index_ = 0; index_ < lines_.size(); ++index_) {
    line_ = index_ + 1;
    std::string_view t = trim(lines_[index_]);
    // This comes before the header check, so blank text parses as an empty document and blank
    // lines may precede the header.
    if (t.empty()) continue;
    if (!seenHeader) {
      // The match is exact, including letter case, and a comment line in front of the header is
      // refused too.
      if (t != kHeader) return bad(std::string("not a registry file: the first line must be \"") + kHeader + "\"");
      seenHeader = true;
      continue;
    }
    if (t[0] == ';') {
      comments_.emplace_back(lines_[index_]);
      continue;
    }
    Result r = t[0] == '[' ? header(t) : valueLine(t);
    if (!r.ok()) return r;
  }
  doc_->trailer_ = std::move(comments_);
  return Result::Ok();
}

// The caller has seen the '['. A lone "[" fails the test for ']', so from there on t has at least
// two characters and the substr() length cannot wrap.
Result Parser::header(std::string_view t) {
  if (t.back() != ']') return bad("a key header must end with ']'");
  std::string_view inner = t.substr(1, t.size() - 2);
  bool deletion = !inner.empty() && inner[0] == '-';
  if (deletion) inner.remove_prefix(1);
  std::string path;
  if (!NormalizePath(inner, &path)) return bad("bad key path \"" + std::string(inner) + "\"");
  if (deletion) {
    // Acts on what has been read so far; a later header may create the key again. With no key
    // open, a value line that follows directly is refused. Waiting comments stay for whatever
    // comes next.
    doc_->removeTree(path);
    current_ = nullptr;
    return Result::Ok();
  }
  // A key whose header appears again continues its first section, so its values are merged there
  // and the new comments are added behind the old ones.
  current_ = doc_->section(path);
  if (current_ == nullptr) {
    doc_->sections_.push_back(Document::Section{path, {}, std::move(comments_)});
    current_ = &doc_->sections_.back();
  } else {
    for (auto& c : comments_) current_->comments.push_back(std::move(c));
  }
  // Needed after both branches: moving the strings one by one leaves their emptied elements in the
  // vector.
  comments_.clear();
  return Result::Ok();
}

Result Parser::quoted(std::string_view* t, std::string* out) {
  // *t starts with the opening quote; on return it starts behind the closing one.
  out->clear();
  for (size_t i = 1; i < t->size(); ++i) {
    char c = (*t)[i];
    if (c == '"') {
      t->remove_prefix(i + 1);
      return Result::Ok();
    }
    if (c == '\\' && i + 1 < t->size() && ((*t)[i + 1] == '\\' || (*t)[i + 1] == '"')) {
      c = (*t)[++i];
    }
    *out += c;
  }
  return bad("a quoted string is not closed");
}

Result Parser::valueLine(std::string_view t) {
  if (current_ == nullptr) return bad("a value line outside of any key");
  // Starts the record with the untrimmed line; hexData() appends the continued ones.
  raw_.assign(1, std::string(lines_[index_]));
  Value v;
  if (t[0] == '@') {
    // The name stays empty, which is how the default value is stored.
    t.remove_prefix(1);
  } else if (t[0] == '"') {
    Result r = quoted(&t, &v.name);
    if (!r.ok()) return r;
  } else {
    return bad("a value line must begin with a quoted name or '@'");
  }
  t = trim(t);
  if (t.empty() || t[0] != '=') return bad("'=' expected after the value name");
  std::string_view data = trim(t.substr(1));
  if (data == "-") {
    auto& entries = current_->entries;
    // Deleting a value that is not there is no error. The comments waiting in front of this line
    // are dropped with it.
    std::erase_if(entries, [&](const Document::Entry& e) { return EqualFold(e.value.name, v.name); });
    comments_.clear();
    return Result::Ok();
  }
  if (!data.empty() && data[0] == '"') {
    v.type = kRegSz;
    Result r = quoted(&data, &v.text);
    if (!r.ok()) return r;
    // Even a comment behind the closing quote is refused.
    if (!trim(data).empty()) return bad("unexpected text after the closing quote");
  } else if (data.substr(0, 6) == "dword:") {
    v.type = kRegDword;
    if (!hexNumber(trim(data.substr(6)), &v.dword)) return bad("a dword needs 1 to 8 hexadecimal digits");
  } else if (data.substr(0, 3) == "hex") {
    uint32_t type = kRegBinary;
    data.remove_prefix(3);
    if (!data.empty() && data[0] == '(') {
      size_t close = data.find(')');
      // The type number is hexadecimal: "(7)" gives 7 and "(b)" gives 11. Empty parentheses fail
      // because hexNumber() wants at least one digit.
      if (close == std::string_view::npos || !hexNumber(data.substr(1, close - 1), &type))
        return bad("hex(n) needs a hexadecimal type number");
      data.remove_prefix(close + 1);
    }
    if (data.empty() || data[0] != ':') return bad("':' expected after hex");
    Result r = hexData(data.substr(1), type, &v);
    if (!r.ok()) return r;
  } else {
    return bad("unknown value data (a quoted string, dword:, hex: or hex(n): expected)");
  }
  // When a name is repeated, the last data wins but stays at the position and under the comments
  // of the first; the comments in front of the repeat are dropped.
  for (auto& e : current_->entries) {
    if (EqualFold(e.value.name, v.name)) {
      e.value = std::move(v);
      e.raw = std::move(raw_);
      comments_.clear();
      return Result::Ok();
    }
  }
  current_->entries.push_back(Document::Entry{std::move(v), std::move(raw_), std::move(comments_)});
  comments_.clear();
  return Result::Ok();
}

// Reads on through lines_ by moving index_ itself, so that Run() goes on behind the last line used
// here. line_ moves along, so an error names the continued line.
Result Parser::hexData(std::string_view data, uint32_t type, Value* v) {
  // Lines that end in a backslash continue on the next line.
  std::string joined;
  std::string_view part = trim(data);
  while (!part.empty() && part.back() == '\\') {
    // Only the backslash is cut. "01,\" followed by "02" joins to "01,02"; without the comma it
    // would be "0102", which is refused as too long for a byte.
    joined.append(part.substr(0, part.size() - 1));
    if (index_ + 1 >= lines_.size()) return bad("the continued hex data ends with the file");
    ++index_;
    line_ = index_ + 1;
    raw_.emplace_back(lines_[index_]);
    part = trim(lines_[index_]);
  }
  joined.append(part);

  std::vector<uint8_t> bytes;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view token = trim(rest.substr(0, comma));
    uint32_t b;
    if (token.size() > 2 || !hexNumber(token, &b)) {
      // An empty token passes only at the very end, as after a comma followed by blanks. "01,,02"
      // is refused.
      if (!(token.empty() && comma == std::string_view::npos))
        return bad("hex data must be bytes of two hexadecimal digits separated by commas");
    } else {
      bytes.push_back(static_cast<uint8_t>(b));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  v->type = type;
  switch (type) {
    case kRegSz:
    case kRegExpandSz: {
      if (!Utf16ToUtf8(bytes.data(), bytes.size(), &v->text))
        return bad("hex(" + std::to_string(type) + ") data is not UTF-16 text");
      while (!v->text.empty() && v->text.back() == '\0') v->text.pop_back();
      // NULs at the end were just removed as terminators, so 41,00,00,00 became "A". One that is
      // left stands inside the text.
      if (v->text.find('\0') != std::string::npos) return bad("a text value holds a NUL");
      return Result::Ok();
    }
    case kRegMultiSz: {
      std::string all;
      if (!Utf16ToUtf8(bytes.data(), bytes.size(), &all))
        return bad("hex(7) data is not UTF-16 text");
      size_t b = 0;
      // Cuts the text at each NUL: "a", NUL, "b", NUL, NUL gives "a" and "b". A last string
      // without its NUL is taken as well.
      while (b < all.size()) {
        size_t e = all.find('\0', b);
        if (e == std::string::npos) e = all.size();
        if (e == b) break;  // the empty string that ends the list
        v->strings.push_back(all.substr(b, e - b));
        b = e + 1;
      }
      return Result::Ok();
    }
    case kRegDword:
      if (bytes.size() != 4) break;  // kept as bytes of type 4
      // The lowest byte comes first: 10,27,00,00 gives 0x2710, which is 10000.
      v->dword = bytes[0] | (static_cast<uint32_t>(bytes[1]) << 8) |
                 (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
      return Result::Ok();
    default:
      break;
  }
  // Reached by every type without a case above, and by type 4 data that is not four bytes long.
  v->bytes = std::move(bytes);
  return Result::Ok();
}

Result Document::Parse(std::string_view text, const std::string& sourceName, Document* out) {
  *out = Document();
  // Declared out here because text, and through it the parser's line views, point into it until
  // Run() is done.
  std::string decoded;
  if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE) {
    if (!Utf16ToUtf8(reinterpret_cast<const uint8_t*>(text.data()) + 2, text.size() - 2, &decoded))
      return Result::Error(Code::kBadFile, sourceName + ": the UTF-16 text is broken");
    text = decoded;
  } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    // With the mark left in place the first line would not equal the header.
    text.remove_prefix(3);
  }
  // Filled apart from *out, so a parse that fails halfway leaves the caller an empty document, not
  // a partial one.
  Document doc;
  Parser p(sourceName, &doc);
  Result r = p.Run(text);
  if (r.ok()) *out = std::move(doc);
  return r;
}

}  // namespace zuk::registry
