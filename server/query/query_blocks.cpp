// Query-block navigation: numbering the blocks of a query-block tree as a binary tree (first
// child left, next sibling right), the walk in hierarchical order, the joins and the tables
// reached through them, and the affinity of two tables.
#include <cstring>

#include "zuk_qnode.h"

namespace {

// A block's number holds its level above bit 26 and its index within that level in the low 26
// bits. NumberQueryNodes writes numbers and parent links, GNHierQueryNode climbs by those links,
// and the join functions are built on that walk, so the tree must be numbered before it is
// navigated.
constexpr uint64_t kLevel = 0x4000000;
constexpr uint64_t kIndexMask = 0x3FFFFFF;

QueryBlock* field(const QueryBlock* b, uint32_t off) {
  return static_cast<QueryBlock*>(ZukRawPtr(b, off));
}

// Block kinds are told apart by a four-character mark inside the block; a null block matches none.
bool eyeIs(const QueryBlock* b, const char* eye) {
  return b != nullptr && std::memcmp(reinterpret_cast<const char*>(b) + ZUK_QB_EYE, eye, 4) == 0;
}

uint8_t joinType(const QueryBlock* join) {
  const void* node = ZukRawPtr(join, ZUK_QB_NODE);
  return node != nullptr ? ZukRawU8(node, ZUK_QN_JOIN_TYPE) : 0;
}

// The number list of the query context: the first record whose key is the parse node.
void recordNumber(void* queryContext, const void* node, uint64_t number) {
  if (queryContext == nullptr || node == nullptr) return;
  for (void* r = ZukRawPtr(queryContext, ZUK_QNUM_LIST); r != nullptr;
       r = ZukRawPtr(r, ZUK_QNUM_NEXT)) {
    if (ZukRawU64(r, ZUK_QNUM_KEY) == reinterpret_cast<uintptr_t>(node)) {
      ZukRawPutU64(r, ZUK_QNUM_NUMBER, number);
      return;
    }
  }
}

}  // namespace

extern "C" {

// Parent here means the binary-tree parent: for a later sibling it is the sibling before it.
ZUK_API void NumberQueryNodes(void* queryContext, QueryBlock* first, QueryBlock* parent) {
  QueryBlock* p = parent;
  for (QueryBlock* b = first; b != nullptr; p = b, b = field(b, ZUK_QB_SIBLING)) {
    uint64_t number = 0;
    if (p != nullptr) {
      ZukRawPutPtr(b, ZUK_QB_PARENT, p);
      const uint64_t n = ZukRawU64(p, ZUK_QB_NUMBER) + kLevel;
      // Doubles the parent's index and adds 1 for a sibling. From root 0, the first child is
      // 0x4000000 and the root's sibling 0x4000001; that sibling's child is 0x8000002, and the
      // child's own sibling 0xC000005.
      number = n + (n & kIndexMask) + (field(p, ZUK_QB_SIBLING) == b ? 1 : 0);
    }
    ZukRawPutU64(b, ZUK_QB_NUMBER, number);
    recordNumber(queryContext, ZukRawPtr(b, ZUK_QB_NODE), number);
    // The recursion comes after the number is stored, because the children derive theirs from it.
    NumberQueryNodes(queryContext, field(b, ZUK_QB_CHILD), b);
  }
}

ZUK_API QueryBlock* GNHierQueryNode(const QueryBlock* block, uint16_t skip) {
  if (block == nullptr) return nullptr;
  // A nonzero skip passes over the block's own child and sibling and starts with the climb.
  if (skip == 0) {
    if (QueryBlock* child = field(block, ZUK_QB_CHILD)) return child;
    if (QueryBlock* sibling = field(block, ZUK_QB_SIBLING)) return sibling;
  }
  const QueryBlock* c = block;
  for (const QueryBlock* p = field(c, ZUK_QB_PARENT); p != nullptr;
       c = p, p = field(p, ZUK_QB_PARENT)) {
    QueryBlock* next = field(p, ZUK_QB_SIBLING);
    // Meeting c again means the climb came up the sibling link, so that branch is already done and
    // the climb goes on.
    if (next != nullptr && next != c) return next;
  }
  return nullptr;
}

ZUK_API QueryBlock* GNJoinNode(const QueryBlock* block) {
  for (const QueryBlock* b = block; b != nullptr; b = GNHierQueryNode(b, 0)) {
    if (eyeIs(b, "XJOI")) return const_cast<QueryBlock*>(b);
  }
  return nullptr;
}

// Finds the next table, passing through nested joins; the type reported is that of the last join
// passed, or 0 if there was none. The type is written even when no table is found.
ZUK_API QueryBlock* GNJoinTable(uint8_t* joinTypeOut, const QueryBlock* block) {
  uint8_t type = 0;
  QueryBlock* b = nullptr;
  if (block != nullptr) {
    if (eyeIs(block, "XJOI")) {
      type = joinType(block);
      b = GNHierQueryNode(block, 0);
    } else {
      b = GNHierQueryNode(block, 1);
    }
    while (eyeIs(b, "XJOI")) {
      type = joinType(b);
      b = GNHierQueryNode(b, 0);
    }
  }
  if (joinTypeOut != nullptr) *joinTypeOut = type;
  return eyeIs(b, "XQRY") ? b : nullptr;
}

ZUK_API uint16_t SQLTableAffinity(const QueryBlock* a, const QueryBlock* b) {
  uint8_t codes[2] = {0, 0};
  const QueryBlock* blocks[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    if (!eyeIs(blocks[i], "XQRY")) return 0;
    const void* node = ZukRawPtr(blocks[i], ZUK_QB_NODE);
    if (node == nullptr || ZukRawI16(node, ZUK_QN_KIND) != ZUK_QN_IDENTIFIER) return 0;
    const void* record = ZukRawPtr(node, ZUK_QN_CATALOG);
    codes[i] = record != nullptr ? ZukRawU8(record, ZUK_QN_AFFINITY) : 0;
  }
  // Code 0 stands for no affinity, so two tables without a code do not match each other.
  return codes[0] != 0 && codes[0] == codes[1] ? 1 : 0;
}

}  // extern "C"
