// Reading and checking a catalogue source, and writing the catalogue file image: the group
// entries, then every group's message table (group 0's first, directly behind the entries),
// then each text behind its 64-bit length.
#include "tools/catalogue_writer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace zuk::catalogue {

namespace {

// Writes the value low byte first whatever the host's byte order: 0x0102 at offset 8 puts 02 in
// image[8] and 01 in image[9]. The vector is not grown here, so offset + 8 must lie within its
// size.
void Put64(std::vector<uint8_t>& image, uint64_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) image[offset + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Returns false in every case, so that a check in ParseSource can set the error and leave in one
// statement.
bool Fail(std::string* error, int line, const std::string& reason) {
  *error = "line " + std::to_string(line) + ": " + reason;
  return false;
}

bool Unescape(const std::string& raw, std::string* text, std::string* reason) {
  text->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      text->push_back(raw[i]);
      continue;
    }
    // Steps onto the character behind the backslash, so both are consumed and one character comes
    // out. A backslash in last place has no partner and is refused before raw[i] is read.
    if (++i == raw.size()) {
      *reason = "a backslash ends the text";
      return false;
    }
    switch (raw[i]) {
      case 'n': text->push_back('\n'); break;
      case 't': text->push_back('\t'); break;
      case '\\': text->push_back('\\'); break;
      default:
        *reason = std::string("unknown escape \\") + raw[i];
        return false;
    }
  }
  return true;
}

bool Digits(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    // The cast keeps bytes above 0x7F from reaching isdigit as negative values, for which its
    // behaviour is undefined.
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The severity letter of a message id at the start of the text ("ZUK" and five digits, or
// "ZUKB" and three or four digits, then the letter), or 0 when the text has none.
char IdLetter(const std::string& t) {
  if (t.compare(0, 3, "ZUK") != 0) return 0;
  size_t end = 0;
  if (Digits(t, 3, 5)) {
    end = 8;
  } else if (t.size() > 3 && t[3] == 'B' && Digits(t, 4, 4)) {
    // Four digits are tried before three. In "ZUKB1234E" the three-digit form would match too and
    // would take the '4' for the letter.
    end = 8;
  } else if (t.size() > 3 && t[3] == 'B' && Digits(t, 4, 3)) {
    end = 7;
  } else {
    return 0;
  }
  if (end >= t.size()) return 0;
  const char letter = t[end];
  return letter == 'I' || letter == 'W' || letter == 'E' ? letter : 0;
}

// Every "%" opens a marker "%N$s" with N from 1 to 99.
bool MarkersSound(const std::string& t, std::string* reason) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') continue;
    // Two digits are tried first, so "%12$s" is read as marker 12. With one digit only, "%1$s"
    // gives digits = 1 and the comparison with "$s" starts at i + 2.
    size_t digits = Digits(t, i + 1, 2) ? 2 : Digits(t, i + 1, 1) ? 1 : 0;
    if (digits == 0 || t.compare(i + 1 + digits, 2, "$s") != 0 || t[i + 1] == '0') {
      *reason = "a \"%\" that opens no %N$s marker";
      return false;
    }
    // Leaves i on the closing 's', and the loop's own step moves past it: for "%1$s" at 0, i
    // becomes 3 and the scan goes on at 4.
    i += digits + 2;
  }
  return true;
}

}  // namespace

bool ParseSource(std::istream& in, std::vector<SourceMessage>* out, std::string* error) {
  out->clear();
  std::string line;
  int number = 0;
  size_t blockStart = 0;  // a comment line starts a block of its own
  std::set<uint32_t> seen;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Moving blockStart to the current size exempts the next message from the comparison with its
    // predecessor, so blocks may stand in any order of number.
    if (!line.empty() && line[0] == '#') blockStart = out->size();
    if (line.empty() || line[0] == '#') continue;
    // 0xNNNNNNNN, blanks, one severity character, blanks, the text.
    if (line.size() < 14 || line.compare(0, 2, "0x") != 0) return Fail(error, number, "expected 0xNNNNNNNN");
    uint32_t value = 0;
    for (size_t i = 2; i < 10; ++i) {
      const char c = line[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return Fail(error, number, "the number needs eight upper-case hexadecimal digits");
      value = (value << 4) | static_cast<uint32_t>(d);
    }
    size_t p = 10;
    if (line[p] != ' ') return Fail(error, number, "a blank must follow the number");
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size()) return Fail(error, number, "no severity");
    const char severity = line[p++];
    if (std::string("IWES-").find(severity) == std::string::npos) {
      return Fail(error, number, "severity must be I, W, E, S or -");
    }
    if (p >= line.size() || line[p] != ' ') return Fail(error, number, "a blank must follow the severity");
    while (p < line.size() && line[p] == ' ') ++p;
    SourceMessage m{value, severity, std::string()};
    std::string reason;
    if (!Unescape(line.substr(p), &m.text, &reason)) return Fail(error, number, reason);
    if (m.text.empty()) return Fail(error, number, "empty text");
    // The first test covers order and repeats within the block; the set covers repeats from
    // earlier blocks. back() is reached only when the block already holds a message, so the vector
    // is not empty there.
    if ((out->size() > blockStart && value <= out->back().number) || seen.count(value) != 0) {
      return Fail(error, number, "numbers must ascend (sorted, each once)");
    }
    seen.insert(value);
    if (!MarkersSound(m.text, &reason)) return Fail(error, number, reason);
    const char letter = IdLetter(m.text);
    if (letter != 0 && letter != severity) {
      return Fail(error, number, "the message id's letter differs from the severity");
    }
    out->push_back(std::move(m));
  }
  // Order was checked within blocks only, so the whole list is sorted here to give BuildImage the
  // ascending numbers it asks for.
  std::sort(out->begin(), out->end(),
            [](const SourceMessage& a, const SourceMessage& b) { return a.number < b.number; });
  return true;
}

std::vector<uint8_t> BuildImage(const std::vector<std::pair<uint32_t, std::string>>& messages) {
  std::map<uint32_t, uint32_t> groupCounts;  // group -> highest index + 1
  groupCounts[0] = 0;                        // group 0's table carries the check word
  for (const auto& m : messages) {
    // The upper 16 bits of a number are its group, the lower 16 its index; 0x00020003 is index 3
    // of group 2 and raises that count to at least 4.
    uint32_t& count = groupCounts[m.first >> 16];
    count = std::max(count, (m.first & 0xFFFFu) + 1);
  }
  // Groups without messages below the highest one still get an entry, which stays zero, because
  // entries are addressed by group number.
  const uint64_t groups = static_cast<uint64_t>(groupCounts.rbegin()->first) + 1;
  // Eight bytes hold the group count, then each entry takes sixteen: table offset and slot count.
  // With messages 0x00000001 and 0x00020003 there are 3 groups, so group 0's table starts at 56,
  // group 2's at 72 and the texts at 104.
  uint64_t at = 8 + 16 * groups;
  std::map<uint32_t, uint64_t> tables;
  for (const auto& [g, count] : groupCounts) {
    tables[g] = at;
    at += 8ull * count;
  }
  uint64_t total = at;
  for (const auto& m : messages) total += 8 + m.second.size();
  // The zero fill matters: table slots of unused indexes are not written later and keep offset 0.
  std::vector<uint8_t> image(total, 0);
  Put64(image, 0, groups);
  for (const auto& [g, count] : groupCounts) {
    Put64(image, 8 + 16ull * g, tables[g]);
    Put64(image, 16 + 16ull * g, count);
  }
  for (const auto& m : messages) {
    // The slot receives the offset of the text's length field, not of its first character. From
    // here on, at is the running end of the texts, and its steps must match the sum that gave
    // total.
    Put64(image, tables[m.first >> 16] + 8ull * (m.first & 0xFFFFu), at);
    Put64(image, at, m.second.size());
    std::copy(m.second.begin(), m.second.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 8));
    at += 8 + m.second.size();
  }
  return image;
}

}  // namespace zuk::catalogue
