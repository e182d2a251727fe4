// Evaluation of a log call against the compiled trace-filter lists of control-table slot 54:
// the first matching enabled include block lets a line in, any matching enabled exclude block
// keeps it out. Every read of a block stays inside the length the block gives itself.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/log_internal.h"
#include "zuk_cvt.h"
#include "zuk_tracefilter.h"

namespace {

// A list that loops back on itself must not hang a logging thread.
constexpr unsigned kMaxBlocksPerList = 65536;

uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The names a log call is tested by, derived once per evaluation on the caller's stack.
class CallNames {
 public:
  CallNames(const char* function, const char* file) : function_(function), file_(file) {}

  std::string_view Function() {
    if (!functionDone_) {
      functionDone_ = true;
      const char* f = function_ != nullptr ? function_ : "";
      size_t n = 0;
      while (n < 64 && f[n] != '\0') {
        functionText_[n] = Upper(f[n]);
        ++n;
      }
      functionLength_ = n;
    }
    return std::string_view(functionText_, functionLength_);
  }

  // The member: inside the last "(...)" of a name that ends with ")"; otherwise the last path
  // element up to its last "."; at most 8 characters. False when the name has no member.
  bool Member(std::string_view* out) {
    if (!memberDone_) {
      memberDone_ = true;
      hasMember_ = DeriveMember();
      if (!hasMember_) {
        std::fprintf(zuk::ConsoleStream(), "Trace filter: no member name in the file name \"%s\"\n",
                     file_ != nullptr ? file_ : "");
      }
    }
    *out = std::string_view(memberText_, memberLength_);
    return hasMember_;
  }

 private:
  bool DeriveMember() {
    if (file_ == nullptr) return false;
    const std::string_view name(file_, strnlen(file_, 4096));
    std::string_view member;
    if (!name.empty() && name.back() == ')') {
      const size_t open = name.rfind('(');
      if (open == std::string_view::npos) return false;
      member = name.substr(open + 1, name.size() - open - 2);
    } else {
      const size_t slash = name.find_last_of("/\\");
      std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
      const size_t dot = base.rfind('.');
      member = dot == std::string_view::npos ? base : base.substr(0, dot);
    }
    if (member.empty()) return false;
    memberLength_ = member.size() < 8 ? member.size() : 8;
    for (size_t i = 0; i < memberLength_; ++i) memberText_[i] = Upper(member[i]);
    return true;
  }

  const char* function_;
  const char* file_;
  bool functionDone_ = false;
  bool memberDone_ = false;
  bool hasMember_ = false;
  char functionText_[64] = {};
  size_t functionLength_ = 0;
  char memberText_[8] = {};
  size_t memberLength_ = 0;
};

enum class Verdict { kMatch, kNoMatch, kCorrupt };

void ReportOverrun() { std::fputs("***  pCritHead > pEnd\n", zuk::ConsoleStream()); }

// One name pattern [p, end) against a name.
Verdict PatternMatches(const uint8_t* p, const uint8_t* end, std::string_view name) {
  const uint8_t fragments = p[2];
  const uint8_t total = p[3];
  if (name.size() < total) return Verdict::kNoMatch;
  size_t pos = 0;
  const uint8_t* f = p + 4;
  for (unsigned k = 0; k < fragments; ++k) {
    if (end - f < 3 || f[0] < 3 || f[0] > end - f) return Verdict::kCorrupt;
    const std::string_view frag(reinterpret_cast<const char*>(f + 2), f[0] - 3u);
    const char kind = static_cast<char>(f[1]);
    f += f[0];
    if (pos >= name.size()) return Verdict::kNoMatch;
    switch (kind) {
      case 'f':
        if (name.substr(pos) != frag) return Verdict::kNoMatch;
        pos = name.size();
        break;
      case 'h':
        if (name.compare(pos, frag.size(), frag) != 0) return Verdict::kNoMatch;
        pos += frag.size();
        break;
      case 'n': {
        const size_t at = name.find(frag, pos);
        if (at == std::string_view::npos) return Verdict::kNoMatch;
        pos = at + frag.size();
        break;
      }
      case 't':
        // The tail must lie wholly behind the fragments before it.
        if (name.size() - pos < frag.size()) return Verdict::kNoMatch;
        if (name.compare(name.size() - frag.size(), frag.size(), frag) != 0) return Verdict::kNoMatch;
        pos = name.size();
        break;
      default:
        return Verdict::kNoMatch;
    }
  }
  return Verdict::kMatch;
}

// The items of one criterion, [items, end), count of them.
Verdict CriterionMatches(char type, uint8_t count, const uint8_t* items, const uint8_t* end,
                         StatusBlock* status, uint32_t line, CallNames& names) {
  if (type == 'L' || type == 'S') {
    if (static_cast<size_t>(end - items) < 8u * count) return Verdict::kCorrupt;
    if (type == 'S' && status == nullptr) return Verdict::kNoMatch;
    const uint32_t value = type == 'L' ? line : status->SpcRC;
    for (unsigned i = 0; i < count; ++i) {
      if (value >= Get32(items + 8 * i) && value <= Get32(items + 8 * i + 4)) return Verdict::kMatch;
    }
    return Verdict::kNoMatch;
  }
  std::string_view name;
  if (type == 'F') {
    name = names.Function();
  } else if (!names.Member(&name)) {
    return Verdict::kNoMatch;
  }
  const uint8_t* p = items;
  for (unsigned i = 0; i < count; ++i) {
    if (end - p < 4) return Verdict::kCorrupt;
    const uint16_t size = Get16(p);
    if (size < 4 || size > end - p) return Verdict::kCorrupt;
    const Verdict v = PatternMatches(p, p + size, name);
    if (v != Verdict::kNoMatch) return v;
    p += size;
  }
  return Verdict::kNoMatch;
}

// A block matches when every criterion in it matches; a block without criteria matches.
bool BlockMatches(const CFS* block, StatusBlock* status, uint32_t line, CallNames& names) {
  const auto* base = reinterpret_cast<const uint8_t*>(block);
  if (block->length < CFS_HEADER_SIZE) {
    ReportOverrun();
    return false;
  }
  const uint8_t* end = base + block->length;
  const uint8_t* p = base + CFS_HEADER_SIZE;
  while (p < end) {
    const uint16_t size = end - p >= 4 ? Get16(p) : 0;
    if (size < 4 || size > end - p) {
      ReportOverrun();
      return false;
    }
    const char type = static_cast<char>(p[2]);
    if (type != 'F' && type != 'M' && type != 'L' && type != 'S') {
      std::fprintf(zuk::ConsoleStream(), "*** Invalid ucCritType \"%c\"\n", type);
      return false;
    }
    const Verdict v = CriterionMatches(type, p[3], p + 4, p + size, status, line, names);
    if (v == Verdict::kCorrupt) {
      ReportOverrun();
      return false;
    }
    if (v == Verdict::kNoMatch) return false;
    p += size;
  }
  return true;
}

// Walks a list: -1 when no enabled block was tried, 1 when one matched, 0 otherwise.
int ListVerdict(const CFS* first, StatusBlock* status, uint32_t line, CallNames& names) {
  int tried = -1;
  unsigned visited = 0;
  for (const CFS* b = first; b != nullptr && visited < kMaxBlocksPerList; b = b->next, ++visited) {
    if (b->state & CFS_DISABLED) continue;
    tried = 0;
    if (BlockMatches(b, status, line, names)) return 1;
  }
  return tried;
}

}  // namespace

extern "C" ZUK_API int fnTraceFilterPass(StatusBlock* status, const char* function,
                                          const char* file, uint32_t line) {
  // The slot may be filled by a server program while other threads log.
  const CVT* table = __atomic_load_n(&CTABLE, __ATOMIC_ACQUIRE);
  if (table == nullptr) return 1;
  const auto* anchor = reinterpret_cast<const TraceFilterAnchor*>(
      __atomic_load_n(&table->slot[CVT_SLOT_TRACE_FILTER], __ATOMIC_ACQUIRE));
  if (anchor == nullptr) return 1;
  CallNames names(function, file);
  if (ListVerdict(anchor->include, status, line, names) == 0) return 0;
  if (ListVerdict(anchor->exclude, status, line, names) == 1) return 0;
  return 1;
}
