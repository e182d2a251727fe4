// Parse trees for the display and navigation tests, built the way a parser builds them:
// nodes from makeNode through the display context's allocator, fields written at their
// offsets, texts kept alive by the builder; and query blocks with their eye-catchers.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zuk_connection.h"
#include "zuk_qnode.h"

namespace ztest {

class TreeBuilder {
 public:
  TreeBuilder() {
    std::memset(&ctx_, 0, sizeof ctx_);
    ctx_.status = &status_;
    ctx_.allocate = &TreeBuilder::Allocate;
    ctx_.allocatorArgument = this;
    ZukStatusClear(&status_);
  }
  ParseDisplayContext* context() { return &ctx_; }
  StatusBlock& status() { return status_; }
  // The next n allocations fail.
  void FailAllocations(int n) { failures_ = n; }

  // A node of the kind, large enough for every field of its kind.
  QueryNode* Node(int16_t kind, uint32_t size = 144) {
    return makeNode(&ctx_, size, kind);
  }
  const char* Text(const std::string& s) { return texts_.emplace_back(s).c_str(); }
  void Ref(QueryNode* n, uint32_t off, const void* p) { ZukRawPutPtr(n, off, p); }
  void Text(QueryNode* n, uint32_t off, const std::string& s) { Ref(n, off, Text(s)); }
  // Chains the nodes through their next references; the first.
  QueryNode* List(std::initializer_list<QueryNode*> nodes) {
    QueryNode* prev = nullptr;
    for (QueryNode* n : nodes) {
      if (prev != nullptr) ZukRawPutPtr(prev, ZUK_QN_NEXT, n);
      prev = n;
    }
    return nodes.size() ? *nodes.begin() : nullptr;
  }
  // A column identifier OWNER.TABLE.NAME (null parts stay none).
  QueryNode* Column(const char* name, const char* table = nullptr, const char* owner = nullptr) {
    QueryNode* n = Node(ZUK_QN_IDENTIFIER);
    if (owner) Text(n, ZUK_QN_OPERAND1, owner);
    if (table) Text(n, ZUK_QN_OPERAND2, table);
    if (name) Text(n, ZUK_QN_OPERAND3, name);
    return n;
  }
  QueryNode* Integer(int32_t v) {
    QueryNode* n = Node(ZUK_QN_INTEGER);
    ZukRawPutU32(n, ZUK_QN_OPERAND2, static_cast<uint32_t>(v));
    return n;
  }
  QueryNode* Binary(int16_t kind, QueryNode* a, QueryNode* b) {
    QueryNode* n = Node(kind);
    Ref(n, ZUK_QN_OPERAND1, a);
    Ref(n, ZUK_QN_OPERAND2, b);
    return n;
  }

  // Query blocks.
  QueryBlock* Block(const char* eye, const void* node = nullptr) {
    auto& b = blocks_.emplace_back(new uint8_t[ZUK_QB_SIZE]());
    std::memcpy(b.get() + ZUK_QB_EYE, eye, 4);
    ZukRawPutPtr(b.get(), ZUK_QB_NODE, node);
    return reinterpret_cast<QueryBlock*>(b.get());
  }
  static void Child(QueryBlock* parent, QueryBlock* child) {
    ZukRawPutPtr(parent, ZUK_QB_CHILD, child);
  }
  static void Sibling(QueryBlock* a, QueryBlock* b) { ZukRawPutPtr(a, ZUK_QB_SIBLING, b); }
  static uint64_t Number(const QueryBlock* b) { return ZukRawU64(b, ZUK_QB_NUMBER); }
  static QueryBlock* Parent(const QueryBlock* b) {
    return static_cast<QueryBlock*>(ZukRawPtr(b, ZUK_QB_PARENT));
  }

 private:
  static void* Allocate(StatusBlock*, void* argument, uint64_t size) {
    TreeBuilder* self = static_cast<TreeBuilder*>(argument);
    if (self->failures_ > 0) {
      --self->failures_;
      return nullptr;
    }
    auto& b = self->nodes_.emplace_back(new uint8_t[size]);
    std::memset(b.get(), 0xCD, size);  // makeNode zero-fills
    return b.get();
  }

  ParseDisplayContext ctx_;
  StatusBlock status_;
  int failures_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> nodes_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::deque<std::string> texts_;
};

}  // namespace ztest
