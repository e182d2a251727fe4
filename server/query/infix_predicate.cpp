// The WHERE predicate's postfix rewritten into disjunctive normal form and written in infix
// order, for data connectors that pass a WHERE clause on to a back end of their own. Each
// rewrite distributes one AND over an OR below it into a 4096-byte work buffer from the
// control pool; only the final list comes from the caller's arena.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/exits/log_text.h"
#include "server/query/pfx_convert.h"
#include "zuk_connection.h"
#include "zuk_log.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace zuk::server {

namespace {

constexpr uint64_t kWorkSize = 4096;
constexpr uint16_t kTraceFlags = 0x0040;
constexpr uint16_t kConnectiveLength = 4;

bool isComparison(uint16_t c) { return c >= ZUK_PFX_EQ && c <= ZUK_PFX_NE; }
bool isNullTest(uint16_t c) { return c == ZUK_PFX_IS_NULL || c == ZUK_PFX_NOT_NULL; }
bool isConnective(uint16_t c) { return c == ZUK_PFX_AND || c == ZUK_PFX_OR; }
bool isOperand(uint16_t c) { return c == ZUK_PFX_COLUMN || (c >= ZUK_PFX_REAL && c <= ZUK_PFX_NULL); }

struct Token {
  const uint8_t* at;
  uint16_t length;
  uint16_t code;
};

// A postfix read as a tree: for each token the index of the first token of the subtree it
// ends (operands end a subtree of their own).
struct Tree {
  std::vector<Token> tokens;
  std::vector<int> start;
  uint64_t bytes = 0;  // token bytes, the end word not counted
};

enum class Read { Ok, InList, Bad };

Read readTree(const TableAccessBlock* b, const uint8_t* p, Tree& t) {
  t.tokens.clear();
  t.start.clear();
  t.bytes = 0;
  std::vector<std::pair<int, bool>> stack;  // subtree start, is a predicate
  for (;;) {
    const uint16_t length = ZukPfxTokenLength(p);
    if (length == 0) break;
    const uint16_t code = ZukPfxTokenCode(p);
    if (code == ZUK_PFX_IN || code == ZUK_PFX_NOT_IN) return Read::InList;
    if (length < PfxPayloadNeeded(code)) return Read::Bad;
    const int i = static_cast<int>(t.tokens.size());
    int first = i;
    if (isOperand(code)) {
      if (code == ZUK_PFX_COLUMN) {
        const int16_t n = ZukRawI16(p, ZUK_PFX_PAYLOAD);
        if (b->table == nullptr || b->columns == nullptr || n < 1 || n > b->table->columnCount)
          return Read::Bad;
      }
      stack.push_back({i, false});
    } else {
      const size_t operands = isNullTest(code) ? 1 : 2;
      const bool wantPredicate = isConnective(code);
      if (!isComparison(code) && !isNullTest(code) && !wantPredicate) return Read::Bad;
      if (stack.size() < operands) return Read::Bad;
      for (size_t k = 0; k < operands; ++k) {
        if (stack[stack.size() - 1 - k].second != wantPredicate) return Read::Bad;
      }
      first = stack[stack.size() - operands].first;
      stack.resize(stack.size() - operands);
      stack.push_back({first, true});
    }
    t.tokens.push_back({p, length, code});
    t.start.push_back(first);
    t.bytes += length;
    p += length;
  }
  return stack.size() == 1 && stack[0].second ? Read::Ok : Read::Bad;
}

// The first AND whose resulting depth is not above that of the last OR before it, or -1.
int firstDistributable(const Tree& t, int* lastOr) {
  int depth = 0, orDepth = -1;
  *lastOr = -1;
  for (size_t i = 0; i < t.tokens.size(); ++i) {
    const uint16_t c = t.tokens[i].code;
    if (isComparison(c) || isNullTest(c)) ++depth;
    if (!isConnective(c)) continue;
    --depth;
    if (c == ZUK_PFX_OR) {
      *lastOr = static_cast<int>(i);
      orDepth = depth;
    } else if (*lastOr >= 0 && depth <= orDepth) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

struct Span {
  int first, last;  // token indices, inclusive
};

// Writes (X OR Y) AND Z as (X AND Z) OR (Y AND Z), Z on the side where it stood, into out;
// false when the result and its end word would not fit in kWorkSize bytes.
bool distribute(const Tree& t, int andAt, int orAt, uint8_t* out) {
  const Span right{t.start[andAt - 1], andAt - 1};
  const Span left{t.start[right.first - 1], right.first - 1};
  const bool orOnLeft = orAt == left.last;
  if (!orOnLeft && orAt != right.last) return false;
  const Span z = orOnLeft ? right : left;
  const Span y{t.start[orAt - 1], orAt - 1};
  const Span x{t.start[y.first - 1], y.first - 1};
  auto bytesOf = [&](Span s) {
    uint64_t n = 0;
    for (int i = s.first; i <= s.last; ++i) n += t.tokens[static_cast<size_t>(i)].length;
    return n;
  };
  const Token& andTok = t.tokens[static_cast<size_t>(andAt)];
  if (t.bytes + bytesOf(z) + andTok.length + 2 > kWorkSize) return false;
  uint8_t* w = out;
  auto copy = [&](Span s) {
    for (int i = s.first; i <= s.last; ++i) {
      const Token& k = t.tokens[static_cast<size_t>(i)];
      std::memcpy(w, k.at, k.length);
      w += k.length;
    }
  };
  const int last = static_cast<int>(t.tokens.size()) - 1;
  copy({0, left.first - 1});
  for (Span s : {x, y}) {
    copy(orOnLeft ? s : z);
    copy(orOnLeft ? z : s);
    copy({andAt, andAt});
  }
  copy({orAt, orAt});
  copy({andAt + 1, last});
  w[0] = w[1] = 0;
  return true;
}

void putConnective(uint8_t*& w, uint16_t code) {
  const uint16_t length = kConnectiveLength;
  std::memcpy(w, &length, 2);
  std::memcpy(w + 2, &code, 2);
  w += kConnectiveLength;
}

// The normal-form tree written in infix order: the conjuncts left to right, each comparison
// as first operand, operator, second operand. Iterative, so a long list needs no deep stack.
uint64_t emitInfix(const Tree& t, uint8_t* out) {
  uint8_t* w = out;
  auto put = [&](int i) {
    const Token& k = t.tokens[static_cast<size_t>(i)];
    std::memcpy(w, k.at, k.length);
    w += k.length;
  };
  struct Frame {
    int node;
    bool leftDone;
  };
  std::vector<Frame> stack{{static_cast<int>(t.tokens.size()) - 1, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const int n = f.node;
    const uint16_t c = t.tokens[static_cast<size_t>(n)].code;
    if (isConnective(c)) {
      const int right = n - 1, left = t.start[right] - 1;
      if (!f.leftDone) {
        f.leftDone = true;
        stack.push_back({left, false});
      } else {
        stack.pop_back();
        putConnective(w, c);
        stack.push_back({right, false});
      }
      continue;
    }
    stack.pop_back();
    if (isNullTest(c)) {
      put(n - 1);
      put(n);
    } else {
      put(n - 2);
      put(n);
      put(n - 1);
    }
  }
  w[0] = w[1] = 0;
  return static_cast<uint64_t>(w - out);
}

std::string tokenLine(const TableAccessBlock* b, const uint8_t* p, int& counter) {
  const uint16_t code = ZukPfxTokenCode(p);
  char text[160];
  static const char* const kOps[] = {"EQ", "LT", "LE", "GT", "GE", "NE"};
  switch (code) {
    case ZUK_PFX_COLUMN: {
      const CatalogColumn* c = b->columns + (ZukRawI16(p, ZUK_PFX_PAYLOAD) - 1);
      std::snprintf(text, sizeof text, "   COLUMN '%32.32s'", c->name);
      break;
    }
    case ZUK_PFX_REAL: std::snprintf(text, sizeof text, "   REAL %g", ZukRawDouble(p, ZUK_PFX_PAYLOAD)); break;
    case ZUK_PFX_GRAPHIC: return "   GRAPHIC CONSTANT";
    case ZUK_PFX_HEX: return "   HEX CONSTANT";
    case ZUK_PFX_INTEGER: std::snprintf(text, sizeof text, "   INTEGER %d", ZukRawI32(p, ZUK_PFX_PAYLOAD)); break;
    case ZUK_PFX_STRING: {
      const int n = ZukRawU16(p, ZUK_PFX_PAYLOAD);
      const char* s = static_cast<const char*>(ZukRawPtr(p, ZUK_PFX_POINTER));
      if (n == 0 || s == nullptr) {
        std::snprintf(text, sizeof text, "   STRING Lth=(%d),Ptr=x'%08x'", n,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
        break;
      }
      return "   STRING '" + std::string(s, static_cast<size_t>(n)) + "'";
    }
    case ZUK_PFX_NULL: return "   NULL";
    case ZUK_PFX_IS_NULL: std::snprintf(text, sizeof text, "   NULL(%d)", ++counter); break;
    case ZUK_PFX_NOT_NULL: std::snprintf(text, sizeof text, "   NOT NULL(%d)", ++counter); break;
    case ZUK_PFX_AND: std::snprintf(text, sizeof text, "   AND(%d)", --counter); break;
    case ZUK_PFX_OR: std::snprintf(text, sizeof text, "   OR(%d)", --counter); break;
    case ZUK_PFX_IN: std::snprintf(text, sizeof text, "   IX(%d)", --counter); break;
    case ZUK_PFX_NOT_IN: std::snprintf(text, sizeof text, "   NIX(%d)", --counter); break;
    default:
      if (isComparison(code)) {
        std::snprintf(text, sizeof text, "   %s(%d)", kOps[code - ZUK_PFX_EQ], ++counter);
      } else {
        std::snprintf(text, sizeof text, "   Unknown(%d)", code);
      }
  }
  return text;
}

void traceInfix(const TableAccessBlock* b, const uint8_t* infix) {
  TSK* task = PfxBlockTask(b);
  if (!ZukTaskGate(task, 2, kTraceFlags)) return;
  StatusBlock head, line;
  PfxListTraceStatuses(&head, &line);
  auto put = [&](StatusBlock* st, const std::string& text) {
    PutLogText("INFX", "MSLABTPD", __LINE__, st, &task->gtid, text.c_str());
  };
  put(&head, "Infix from rewritten Postfix");
  if (infix == nullptr) {
    put(&line, "   Infix is NULL");
    return;
  }
  int counter = 0, total = 0;
  for (const uint8_t* p = infix; ZukPfxTokenLength(p) != 0; p = ZukPfxNext(p)) {
    put(&line, tokenLine(b, p, counter));
    total += ZukPfxTokenLength(p);
  }
  put(&line, "Infix Length=" + std::to_string(total));
}

// The work buffer of the rewrite: whichever is current goes back to the control pool on every
// way out.
class WorkBuffer {
 public:
  ~WorkBuffer() { release(); }
  void release() {
    if (p_ != nullptr) {
      StatusBlock st;
      ASMemFree(&st, p_);
      p_ = nullptr;
    }
  }
  void take(uint8_t* p) {
    release();
    p_ = p;
  }
 private:
  uint8_t* p_ = nullptr;
};

uint8_t* build(TableAccessBlock* b, AABufMgr* arena) {
  WorkBuffer current;
  const uint8_t* postfix = b->postfix;
  Tree tree;
  for (;;) {
    if (readTree(b, postfix, tree) != Read::Ok) return nullptr;
    int orAt = -1;
    const int andAt = firstDistributable(tree, &orAt);
    if (andAt < 0) break;
    auto* next = static_cast<uint8_t*>(ASMemAlloc(&b->status, kWorkSize));
    if (next == nullptr) return nullptr;
    if (!distribute(tree, andAt, orAt, next)) {
      StatusBlock st;
      ASMemFree(&st, next);
      return nullptr;
    }
    current.take(next);  // the previous work buffer goes back; the block's own never does
    postfix = next;
  }
  auto* out = static_cast<uint8_t*>(AArsPrivateSpace(arena, tree.bytes + 2));
  if (out == nullptr) return nullptr;
  emitInfix(tree, out);
  return out;
}

}  // namespace

}  // namespace zuk::server

extern "C" ZUK_API uint8_t* BuildInfixFromPostfix(TableAccessBlock* block, AABufMgr* arena) {
  if (block == nullptr || block->postfix == nullptr) return nullptr;
  uint8_t* infix = nullptr;
  try {
    infix = zuk::server::build(block, arena != nullptr ? arena : &block->arena);
  } catch (...) {
    infix = nullptr;
  }
  zuk::server::traceInfix(block, infix);
  return infix;
}
