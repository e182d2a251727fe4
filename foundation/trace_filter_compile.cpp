// The trace-filter compiler: reads a criteria text such as "F=(ABC*,*XYZ),L=10-20" and lays
// out the CFS block that fnTraceFilterPass evaluates. Every criterion is built in a 256-byte
// work area of its own; only a text that compiles completely yields a block.
#include <cstring>
#include <string>
#include <string_view>

#include "zuk_storage.h"
#include "zuk_tracefilter.h"

namespace {

// Applies to name patterns only; line numbers and S values have shorter limits of their own in
// Number.
constexpr size_t kMaxValue = 127;       // longest value the compiler reads
constexpr size_t kNameRoom = 252;       // room of a name pattern behind its 4-byte header
constexpr size_t kMaxFragment = 252;
// Counts the literal characters of all fragments together, without the asterisks. The matcher
// keeps at most 8 characters of a member name, so a longer pattern could never match.
constexpr size_t kMaxMemberTotal = 8;

struct CompileError {
  uint32_t code;
  uint32_t position;  // 1-based; 0 when no place in the text applies
};

// One criterion in its work area: a 4-byte header (size, type, count) and its items.
struct Criterion {
  bool seen = false;
  // Cannot wrap: the smallest item takes 8 bytes, so at most 31 fit behind the header.
  uint8_t count = 0;
  // Starts behind the header, whose four bytes stay zero until Compile writes them into the
  // finished block.
  size_t used = 4;
  uint8_t area[CFS_MAX_CRITERION] = {};

  bool append(const uint8_t* item, size_t size) {
    if (used + size > sizeof area) return false;
    std::memcpy(area + used, item, size);
    used += size;
    ++count;
    return true;
  }
};

// The keywords in the order of their criteria in the block.
constexpr char kOrder[4] = {'M', 'F', 'L', 'S'};

// The index returned serves both criteria_ and kOrder, so the block's order is fixed however the
// text orders its keywords. Only upper case is known, because Compile folds the text first.
int KeywordSlot(char c) {
  for (int i = 0; i < 4; ++i) {
    if (kOrder[i] == c) return i;
  }
  return -1;
}

// Copies bytes in native order without needing alignment; the matcher reads them back the same
// way.
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Range {
  uint32_t low;
  uint32_t high;
};

class FilterCompiler {
 public:
  // Expects text already in upper case and free of blanks.
  explicit FilterCompiler(std::string text) : text_(std::move(text)) {}

  // Reads the whole text into the four work areas; true when it compiled.
  bool Run(CompileError* error) {
    const size_t n = text_.size();
    size_t i = 0;
    // Each pass starts on a keyword letter, and ReadValues leaves i on the next one or at the end.
    // An empty text skips the loop and compiles to no criteria.
    while (i < n) {
      const char keyword = text_[i];
      const int slot = KeywordSlot(keyword);
      if (slot < 0) return Fail(error, eET_Invalid_Keyword, i + 1);
      Criterion& c = criteria_[slot];
      if (c.seen) return Fail(error, eET_Keyword_Seen_Twice, i + 1);
      c.seen = true;
      ++i;
      if (i >= n) return Fail(error, eET_Invalid_Final_State, n + 1);
      if (text_[i] != '=') return Fail(error, eET_Expected_Equal_Sign, i + 1);
      ++i;
      if (!ReadValues(keyword, c, &i, error)) return false;
    }
    return true;
  }

  const Criterion& criterion(int slot) const { return criteria_[slot]; }

 private:
  static bool Fail(CompileError* error, uint32_t code, size_t position) {
    error->code = code;
    error->position = static_cast<uint32_t>(position);
    return false;
  }

  // The values of one criterion, from just behind its "=" to the start of the next keyword.
  bool ReadValues(char type, Criterion& c, size_t* at, CompileError* error) {
    const size_t n = text_.size();
    size_t i = *at;
    bool paren = false;
    if (i < n && text_[i] == '(') {
      paren = true;
      ++i;
    }
    // A range is read in two passes: for "L=10-20" the dash stores 10 in low and sets rangeOpen,
    // then the next pass reads 20 and stores the single item 10 to 20.
    bool rangeOpen = false;
    Range low{};
    for (;;) {
      size_t j = i;
      while (j < n && text_[j] != ',' && text_[j] != '-' && !(paren && text_[j] == ')')) ++j;
      if (j >= n && paren) return Fail(error, eET_RParen_Not_Found, n + 1);
      const char delimiter = j < n ? text_[j] : '\0';
      const std::string_view value(text_.data() + i, j - i);
      const size_t valuePos = i + 1;
      if (!CheckValueStart(value, valuePos, error)) return false;
      if (delimiter == '-') {
        // In "L=1-2-3" the second dash arrives with a range still open and is refused at position
        // 6.
        if (rangeOpen) return Fail(error, eET_Double_Range, j + 1);
        if (type == 'F' || type == 'M') return Fail(error, eET_Range_Invalid_In_Name, valuePos);
        if (!Number(type, value, valuePos, true, &low, error)) return false;
        rangeOpen = true;
        i = j + 1;
        continue;
      }
      if (!StoreValue(type, c, value, valuePos, rangeOpen, low, error)) return false;
      rangeOpen = false;
      // At the end of the text there is no delimiter to step over, so i stays at n and the loop in
      // Run ends.
      i = delimiter == '\0' ? j : j + 1;
      if (delimiter == ')') {
        if (i < n) {
          if (text_[i] != ',') return Fail(error, eET_Invalid_After_RParen, i + 1);
          ++i;
        }
        break;
      }
      // Without parentheses a criterion holds one value or one range; the comma just consumed
      // separates it from the next keyword.
      if (!paren) break;
    }
    *at = i;
    return true;
  }

  static bool CheckValueStart(std::string_view value, size_t valuePos, CompileError* error) {
    // Must come first, since the checks below and NamePattern read value[0]. "L=10-" ends up here
    // with position 6.
    if (value.empty()) return Fail(error, eET_Empty_Value, valuePos);
    if (value[0] == ')') return Fail(error, eET_RParen_Not_Allowed, valuePos);
    if (value[0] == '(') return Fail(error, eET_LParen_Not_Allowed, valuePos);
    return true;
  }

  // A single value, or the high value of an open range, becomes one item of the criterion.
  bool StoreValue(char type, Criterion& c, std::string_view value, size_t valuePos,
                  bool rangeOpen, Range low, CompileError* error) {
    uint8_t item[CFS_MAX_CRITERION];
    size_t size = 0;
    if (type == 'F' || type == 'M') {
      if (rangeOpen) return Fail(error, eET_Range_Invalid_In_Name, valuePos);
      if (!NamePattern(type, value, valuePos, item, &size, error)) return false;
    } else {
      Range r{};
      if (!Number(type, value, valuePos, rangeOpen, &r, error)) return false;
      if (rangeOpen) {
        // Equal ends are allowed, as both bounds are inclusive; "20-10" is refused.
        if (r.high < low.low) {
          return Fail(error, type == 'L' ? eET_Invalid_Line_Range : eET_Invalid_SpcRC_Range,
                      valuePos);
        }
        r.low = low.low;
      }
      Put32(item, r.low);
      Put32(item + 4, r.high);
      size = 8;
    }
    if (!c.append(item, size)) return Fail(error, eET_Criteria_Block_Overflow, valuePos);
    return true;
  }

  // An L value (decimal) or an S value (hexadecimal, optionally a prefix ending in "*").
  static bool Number(char type, std::string_view value, size_t valuePos, bool inRange,
                     Range* out, CompileError* error) {
    if (type == 'L') {
      // Nine digits reach at most 999999999, so the 32-bit sum below cannot overflow.
      if (value.size() > 9) return Fail(error, eET_Line_Too_Long, valuePos);
      uint32_t v = 0;
      size_t k = 0;
      while (k < value.size() && value[k] >= '0' && value[k] <= '9') {
        v = v * 10 + static_cast<uint32_t>(value[k] - '0');
        ++k;
      }
      if (k == 0) return Fail(error, eET_Empty_Value, valuePos);
      if (k < value.size()) return Fail(error, eET_Invalid_Line_Value, valuePos);
      *out = Range{v, v};
      return true;
    }
    // The asterisk counts towards the eight characters, so a prefix has at most seven digits.
    if (value.size() > 8) return Fail(error, eET_SpcRC_Too_Long, valuePos);
    uint32_t v = 0;
    size_t k = 0;
    while (k < value.size() && HexDigit(value[k]) >= 0) {
      v = (v << 4) | static_cast<uint32_t>(HexDigit(value[k]));
      ++k;
    }
    if (k == 0) return Fail(error, eET_Empty_Value, valuePos);
    const std::string_view rest = value.substr(k);
    if (rest.empty()) {
      *out = Range{v, v};
      return true;
    }
    if (rest != "*") return Fail(error, eET_Invalid_SpcRC_Value, valuePos);
    if (inRange) return Fail(error, eET_Wildcard_In_Range, valuePos);
    // The digits given become the high ones and the rest spans every value. For "0A6*" k is 3 and
    // shift is 20, giving 0x0A600000 to 0x0A6FFFFF. A k of 0 or 8 would break the shifts, but
    // neither gets here.
    const uint32_t shift = 4u * static_cast<uint32_t>(8 - k);  // k is 1 to 7 here
    const uint32_t lowBits = (1u << shift) - 1u;
    *out = Range{v << shift, (v << shift) | lowBits};
    return true;
  }

  // A name pattern: fragments cut at each "*", each with its kind.
  static bool NamePattern(char type, std::string_view value, size_t valuePos, uint8_t* out,
                          size_t* outSize, CompileError* error) {
    if (value.size() > kMaxValue) return Fail(error, eET_Name_Element_Too_Long, valuePos + kMaxValue);
    size_t size = 4;
    size_t fragments = 0;
    size_t total = 0;
    // A leading asterisk is skipped, and the nonzero p then marks the first fragment as having
    // something before it.
    size_t p = value[0] == '*' ? 1 : 0;
    for (;;) {
      const size_t star = value.find('*', p);
      const size_t end = star == std::string_view::npos ? value.size() : star;
      const size_t length = end - p;
      // Catches "A**B" and also a lone "*", which leaves nothing to search for.
      if (length == 0) return Fail(error, eET_Null_Name_Fragment, valuePos + p);
      if (length > kMaxFragment) return Fail(error, eET_Name_Fragment_Too_Long, valuePos + p);
      // Each fragment costs three bytes beyond its text, so many short ones can fill the room
      // although the value is within kMaxValue: 64 single letters would need 256 bytes.
      if (size - 4 + length + 3 > kNameRoom) return Fail(error, eET_Name_Element_Too_Long, valuePos + p);
      const bool before = p > 0;
      const bool after = star != std::string_view::npos;
      // "ABC" gives 'f', a full match; "ABC*XYZ" gives 'h' for the head and 't' for the tail;
      // "*ABC*" gives 'n', found at any place. The matcher switches on these letters.
      const char kind = before ? (after ? 'n' : 't') : (after ? 'h' : 'f');
      out[size] = static_cast<uint8_t>(length + 3);
      out[size + 1] = static_cast<uint8_t>(kind);
      std::memcpy(out + size + 2, value.data() + p, length);
      out[size + 2 + length] = 0;
      size += length + 3;
      ++fragments;
      total += length;
      if (!after) break;
      p = star + 1;
      // A trailing asterisk adds no fragment, since the kind of the last one already leaves the
      // end open.
      if (p == value.size()) break;
    }
    // The limits above keep these three checks from firing now. They protect the one-byte fields
    // below if kMaxValue or kNameRoom is ever raised.
    if (fragments >= 256) return Fail(error, eET_Max_Num_Fragments_Exceeded, valuePos);
    if (total >= 256) return Fail(error, eET_Max_Search_Length_Exceeded, valuePos);
    if (size > CFS_MAX_CRITERION) return Fail(error, eET_Max_Name_Ele_Length_Exceeded, valuePos);
    if (type == 'M' && total > kMaxMemberTotal) {
      return Fail(error, eET_Member_Name_Too_Long, valuePos);
    }
    // The size includes this header, because the matcher steps by it to the next pattern. The
    // total in the fourth byte lets it reject shorter names at once.
    Put16(out, static_cast<uint16_t>(size));
    out[2] = static_cast<uint8_t>(fragments);
    out[3] = static_cast<uint8_t>(total);
    *outSize = size;
    return true;
  }

  std::string text_;
  Criterion criteria_[4];
};

size_t Rounded16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

// Indexed by error code, so the order must follow the eET_ values; the assertion below checks only
// the number of entries.
constexpr const char* kErrorNames[] = {
    "No_Error",
    "Invalid_Keyword",
    "Expected_Equal_Sign",
    "Double_Range",
    "RParen_Not_Allowed",
    "LParen_Not_Allowed",
    "RParen_Not_Found",
    "Invalid_After_RParen",
    "Invalid_Line_Value",
    "Invalid_Line_Range",
    "Invalid_SpcRC_Value",
    "Invalid_SpcRC_Range",
    "Empty_Value",
    "Wildcard_In_Range",
    "Member_Name_Too_Long",
    "Null_Name_Fragment",
    "Range_Invalid_In_Name",
    "SpcRC_Too_Long",
    "Line_Too_Long",
    "Keyword_Seen_Twice",
    "Criteria_Block_Overflow",
    "CFS_Alloc_Failed",
    "Name_Element_Too_Long",
    "Name_Fragment_Too_Long",
    "Name_String_Overrun",
    "Invalid_eKeyType",
    "Invalid_State",
    "Invalid_Delimiter",
    "Invalid_Final_State",
    "InString_Overrun",
    "Max_Num_Fragments_Exceeded",
    "Max_Search_Length_Exceeded",
    "Max_Name_Ele_Length_Exceeded",
    "Embedded_Blank_Not_Allowed",
};
static_assert(sizeof kErrorNames / sizeof kErrorNames[0] == eET_Embedded_Blank_Not_Allowed + 1);

int Refuse(StatusBlock* status, uint32_t code, uint32_t position) {
  ZukStatusSet(status, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, ZUK_TRACEFILTER_COMPILE_FAILED, code,
               position);
  return 0;
}

int Compile(StatusBlock* status, const char* text, CFS** result) {
  std::string upper;
  // A null text counts as empty and yields a block without criteria, which matches every call.
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  upper.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (IsBlank(c)) return Refuse(status, eET_Embedded_Blank_Not_Allowed, static_cast<uint32_t>(i + 1));
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  FilterCompiler compiler(std::move(upper));
  CompileError error{};
  if (!compiler.Run(&error)) return Refuse(status, error.code, error.position);

  size_t total = CFS_HEADER_SIZE;
  for (int s = 0; s < 4; ++s) {
    if (compiler.criterion(s).seen) total += Rounded16(compiler.criterion(s).used);
  }
  // Kept apart from the caller's status, which Refuse fills with the compiler's own error instead.
  StatusBlock alloc;
  auto* block = static_cast<uint8_t*>(ASMemAlloc(&alloc, total));
  if (block == nullptr) return Refuse(status, eET_CFS_Alloc_Failed, 0);
  // Clears the padding too, and leaves the block enabled with no successor in a list.
  std::memset(block, 0, total);
  CFS* head = reinterpret_cast<CFS*>(block);
  std::memcpy(head->eye, "CFS ", 4);
  head->length = static_cast<uint32_t>(total);
  head->one = 1;
  head->self = head;
  size_t at = CFS_HEADER_SIZE;
  for (int s = 0; s < 4; ++s) {
    const Criterion& c = compiler.criterion(s);
    if (!c.seen) continue;
    const size_t size = Rounded16(c.used);
    // The copy must come before the header is written, as it brings the work area's zero header
    // along. The size stored is the rounded one, so the matcher steps over the padding: 12 used
    // bytes become 16.
    std::memcpy(block + at, c.area, c.used);
    Put16(block + at, static_cast<uint16_t>(size));
    block[at + 2] = static_cast<uint8_t>(kOrder[s]);
    block[at + 3] = c.count;
    at += size;
  }
  ZukStatusClear(status);
  *result = head;
  return 1;
}

}  // namespace

extern "C" {

// Returns 1 with a block that the caller then holds, or 0 with the reason in status and, if result
// is given, a null there.
ZUK_API int fnCompileFilterString(StatusBlock* status, const char* text, CFS** result) {
  if (result == nullptr) return Refuse(status, eET_Invalid_State, 0);
  *result = nullptr;
  try {
    return Compile(status, text, result);
  } catch (...) {
    // No exception may cross the C interface; whichever it was, it is reported as a failed
    // allocation.
    return Refuse(status, eET_CFS_Alloc_Failed, 0);
  }
}

// The strings are static and must not be freed.
ZUK_API const char* fnGetCompileErrorString(uint32_t code) {
  if (code > eET_Embedded_Blank_Not_Allowed) return "unknown";
  return kErrorNames[code];
}

}  // extern "C"
