// The record print layout that stderr ("DISPLAY") shows: a header of three lines (time, RC,
// reason code, detail words; node and task; categories, function, line and source member),
// then a text record's text in quoted lines of 66 columns, or a binary record as a hex dump.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "logger/logger_internal.h"
#include "zuk_time.h"
#include "zuk_xlate.h"

namespace zuklog {
namespace {

// Width of the quoted text column. AppendWrapped pads shorter pieces to it, so the closing quotes
// line up.
constexpr size_t kLineColumns = 66;
// The lowest column at which AppendWrapped looks for a break. With no separator from column 66
// down to 36, the piece is cut hard at 66, not left very short.
constexpr size_t kShortestCut = 36;
constexpr size_t kCategoryRoom = 40;

const char* const kCategories[15] = {"COMM,", "FILE,",  "MEMORY,", "EXIT,",   "OPER,",
                                     "SQL,",  "ORVELLE,", "QP,",   "API,",    "PARSER,",
                                     "DSH,",  "CNTL,",  "LOG,",    "MESSAGE,", "DEBUG,"};

// The width bounds the read, so a field filled to its last byte needs no zero byte behind it.
std::string Field(const uint8_t* area, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(area + offset);
  return std::string(p, strnlen(p, width));
}

bool Printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

// Bits 0 to 14 pick the names in table order, so 0x0024 gives "MEMORY,SQL,". Bit 15 has no name;
// alone it gives "Unknown,". A long list is cut at 39 characters, possibly inside a name.
std::string CategoryNames(uint16_t flags) {
  if (flags == 0) return "*NONE*,";
  if (flags == 0x7FFF) return "*ALL*,";
  std::string out;
  for (int bit = 0; bit < 15; ++bit) {
    if (flags & (1u << bit)) out += kCategories[bit];
  }
  if (out.empty()) return "Unknown,";
  return out.substr(0, kCategoryRoom - 1);
}

void AppendWrapped(std::string& out, const char* text, size_t length, char quote) {
  size_t at = 0;
  while (at < length) {
    size_t n = 0;
    // Counts up to 67, one more than fits, so that a line of exactly 66 columns is told from a
    // longer one and stays whole.
    while (n <= kLineColumns && at + n < length && text[at + n] != '\r' && text[at + n] != '\n') {
      ++n;
    }
    if (n > kLineColumns) {
      size_t cut = kLineColumns;
      for (size_t p = kLineColumns; p + 1 > kShortestCut; --p) {
        const char c = text[at + p];
        if (c == ' ' || c == ',' || c == '\0') {
          // A separator found inside the line stays at its end: a blank at column 40 gives a piece
          // of 41. One at column 66 does not fit and opens the next piece.
          cut = p < kLineColumns ? p + 1 : kLineColumns;
          break;
        }
      }
      n = cut;
    }
    if (n == 0) {
      ++at;  // an empty line
      continue;
    }
    out += "   ";
    out += quote;
    out.append(text + at, n);
    at += n;
    // Takes one line end, CR, LF or both, together with the piece before it. Any further line end
    // is skipped above and prints no empty line.
    if (at < length && text[at] == '\r') ++at;
    if (at < length && text[at] == '\n') ++at;
    out.append(kLineColumns - n, ' ');
    out += quote;
    out += '\n';
  }
}

void AppendHexDump(std::string& out, const uint8_t* data, size_t length, bool fromEbcdic) {
  char piece[16];
  for (size_t line = 0; line < length; line += 16) {
    // The mask keeps the offset at four digits, so it starts again at 0000 after 64 KB and the
    // text fits in piece.
    std::snprintf(piece, sizeof piece, "   %04x * ", static_cast<unsigned>(line & 0xFFFF));
    out += piece;
    for (size_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 8 || i == 12) out += ' ';
      if (line + i < length) {
        std::snprintf(piece, sizeof piece, "%02x", data[line + i]);
        out += piece;
      } else {
        // Blanks stand in for missing bytes, so the character column of a short last line stays
        // aligned.
        out += "  ";
      }
    }
    out += " *  * ";
    for (size_t i = 0; i < 16; ++i) {
      if (line + i >= length) {
        out += ' ';
        continue;
      }
      // Only the character column is translated; the hex digits show the bytes as stored.
      const uint8_t c = fromEbcdic ? rDefNtoHTable[data[line + i]] : data[line + i];
      out += Printable(c) ? static_cast<char>(c) : '.';
    }
    out += " *\n";
  }
}

// Changes the record in place, replacing whatever text the sender put there. The field is cleared
// first so that nothing of a longer old text remains.
void FillTimeText(uint8_t* area) {
  char text[32] = {};
  const int32_t zone = GetZone() / 3600;
  fnS2DCnv(text, area + offsetof(LOGM, clock), &zone, 0);
  std::memset(area + offsetof(LOGM, timeText), 0, sizeof(LOGM{}.timeText));
  std::memcpy(area + offsetof(LOGM, timeText), text, strnlen(text, sizeof(LOGM{}.timeText)));
}

std::string RecordText(const uint8_t* buffered) {
  const uint8_t* h = buffered + 8;
  std::string out;
  // Trace records print without the three header lines, so one that has no data either gives an
  // empty string.
  if (At<uint32_t>(h, offsetof(LOGM, SpcRC)) != ZUK_SPCRC_TRACE) {
    char header[512];
    // Each text field is bounded (28, 39, 64 and 64 characters), which keeps the whole header
    // within the 512 bytes.
    std::snprintf(header, sizeof header,
                  "\n%s RC(%02d), SpcRC(%08x), Data(%08x,%08x)\n   Node(%lld), Task(%lld)\n   %s "
                  "func %s, line %lld in %s\n",
                  Field(h, offsetof(LOGM, timeText), 28).c_str(), At<uint16_t>(h, 24),
                  At<uint32_t>(h, 28), At<uint32_t>(h, 32), At<uint32_t>(h, 36),
                  static_cast<long long>(static_cast<uint32_t>(At<uint64_t>(h, 8))),
                  static_cast<long long>(At<uint64_t>(h, 16)),
                  CategoryNames(At<uint16_t>(h, 26)).c_str(), Field(h, 108, 64).c_str(),
                  static_cast<long long>(At<uint32_t>(h, 40)), Field(h, 44, 64).c_str());
    out += header;
  }
  const uint32_t n = At<uint32_t>(h, offsetof(LOGM, dataLength));
  if (n == 0) return out;
  // The data starts behind the prefix, whose last four bytes only repeat the data's beginning (see
  // StoreRecord).
  const uint8_t* data = buffered + kRecordPrefix;
  const uint32_t kind = At<uint32_t>(h, offsetof(LOGM, dataForm));
  if (kind == ZUK_LOGM_FORM_TEXT) {
    AppendWrapped(out, reinterpret_cast<const char*>(data), n, '\'');
  } else {
    // A form that is neither text nor binary is dumped with its characters translated from EBCDIC.
    AppendHexDump(out, data, n, kind != ZUK_LOGM_FORM_BINARY);
  }
  return out;
}

void PrintRecord(uint8_t* buffered) {
  // Must come before RecordText, which reads the time text from the record.
  FillTimeText(buffered + 8);
  const std::string text = RecordText(buffered);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zuklog
