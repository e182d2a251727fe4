// Query-block navigation: numbering as a binary tree with the context's number list, the walk
// in hierarchical order with and without skipping, joins and the tables reached through
// them, and table affinity.
#include <gtest/gtest.h>

#include <vector>

#include "server/parse_tree_support.h"

namespace {

using ztest::TreeBuilder;

// A record of the query context's number list.
struct NumberRecord {
  NumberRecord* next = nullptr;
  uint64_t pad[2] = {};
  uint64_t key = 0;
  uint64_t number = 0xFFFF;
};
static_assert(offsetof(NumberRecord, key) == ZUK_QNUM_KEY && offsetof(NumberRecord, number) == 32);

class QueryBlocks : public ::testing::Test {
 protected:
  TreeBuilder t;
};

TEST_F(QueryBlocks, NumberingARootWithTwoChildren) {
  QueryNode* n1 = t.Column("T1");
  QueryNode* n2 = t.Column("T2");
  QueryBlock* root = t.Block("XJOI");
  QueryBlock* a = t.Block("XQRY", n1);
  QueryBlock* b = t.Block("XQRY", n2);
  TreeBuilder::Child(root, a);
  TreeBuilder::Sibling(a, b);
  NumberRecord r2, r1, other;
  r1.key = reinterpret_cast<uintptr_t>(n1);
  r2.key = reinterpret_cast<uintptr_t>(n2);
  other.key = 12345;
  r2.next = &other;
  other.next = &r1;
  QueryContext qc{};
  qc.numberList = &r2;
  ZukRawPutPtr(root, ZUK_QB_PARENT, reinterpret_cast<void*>(0x77));  // kept unchanged
  NumberQueryNodes(&qc, root, nullptr);
  EXPECT_EQ(0u, TreeBuilder::Number(root));
  EXPECT_EQ(0x4000000u, TreeBuilder::Number(a));
  EXPECT_EQ(0x8000001u, TreeBuilder::Number(b));
  EXPECT_EQ(root, TreeBuilder::Parent(a));
  EXPECT_EQ(a, TreeBuilder::Parent(b));  // the binary parent: the previous sibling
  EXPECT_EQ(reinterpret_cast<QueryBlock*>(0x77), TreeBuilder::Parent(root));
  EXPECT_EQ(0x4000000u, r1.number);
  EXPECT_EQ(0x8000001u, r2.number);
  EXPECT_EQ(0xFFFFu, other.number);
}

TEST_F(QueryBlocks, NumberingDeeperTrees) {
  // root -> (a -> (a1, a2), b); numbered under a given parent p.
  QueryBlock* p = t.Block("XQRY");
  ZukRawPutU64(p, ZUK_QB_NUMBER, 0x4000001);
  QueryBlock* root = t.Block("XQRY");
  QueryBlock* a = t.Block("XQRY");
  QueryBlock* b = t.Block("XQRY");
  QueryBlock* a1 = t.Block("XQRY");
  QueryBlock* a2 = t.Block("XQRY");
  TreeBuilder::Child(root, a);
  TreeBuilder::Sibling(a, b);
  TreeBuilder::Child(a, a1);
  TreeBuilder::Sibling(a1, a2);
  NumberQueryNodes(nullptr, root, p);
  EXPECT_EQ(0x8000002u, TreeBuilder::Number(root));   // left child of (1, 1)
  EXPECT_EQ(0xC000004u, TreeBuilder::Number(a));
  EXPECT_EQ(0x10000009u, TreeBuilder::Number(b));
  EXPECT_EQ(0x10000008u, TreeBuilder::Number(a1));
  EXPECT_EQ(0x14000011u, TreeBuilder::Number(a2));
}

TEST_F(QueryBlocks, HierarchicalOrder) {
  QueryBlock* root = t.Block("XQRY");
  QueryBlock* a = t.Block("XQRY");
  QueryBlock* b = t.Block("XQRY");
  QueryBlock* a1 = t.Block("XQRY");
  TreeBuilder::Child(root, a);
  TreeBuilder::Sibling(a, b);
  TreeBuilder::Child(a, a1);
  NumberQueryNodes(nullptr, root, nullptr);
  std::vector<QueryBlock*> order;
  for (QueryBlock* q = root; q != nullptr; q = GNHierQueryNode(q, 0)) order.push_back(q);
  EXPECT_EQ((std::vector<QueryBlock*>{root, a, a1, b}), order);
  // Skipping leaves the block's subtree and, for a first child, its later siblings.
  EXPECT_EQ(nullptr, GNHierQueryNode(a, 1));  // a single root: nothing after
  EXPECT_EQ(b, GNHierQueryNode(a1, 1));
  EXPECT_EQ(nullptr, GNHierQueryNode(b, 1));
  // With skip 1 on the first child of a root that has a next sibling: that sibling.
  QueryBlock* r2 = t.Block("XQRY");
  QueryBlock* c = t.Block("XQRY");
  TreeBuilder::Sibling(root, r2);
  TreeBuilder::Child(r2, c);
  NumberQueryNodes(nullptr, root, nullptr);
  EXPECT_EQ(r2, GNHierQueryNode(a, 1));
  EXPECT_EQ(nullptr, GNHierQueryNode(c, 1));
  EXPECT_EQ(nullptr, GNHierQueryNode(nullptr, 0));
}

TEST_F(QueryBlocks, JoinsAndTheirTables) {
  QueryNode* outer = t.Node(ZUK_QN_JOIN);
  ZukRawPutU8(outer, ZUK_QN_JOIN_TYPE, 2);
  QueryNode* inner = t.Node(ZUK_QN_JOIN);
  ZukRawPutU8(inner, ZUK_QN_JOIN_TYPE, 1);
  QueryBlock* j1 = t.Block("XJOI", outer);
  QueryBlock* j2 = t.Block("XJOI", inner);
  QueryBlock* t1 = t.Block("XQRY");
  QueryBlock* t2 = t.Block("XQRY");
  QueryBlock* t3 = t.Block("XQRY");
  TreeBuilder::Child(j1, j2);
  TreeBuilder::Child(j2, t1);
  TreeBuilder::Sibling(t1, t2);
  TreeBuilder::Sibling(j2, t3);
  NumberQueryNodes(nullptr, j1, nullptr);
  EXPECT_EQ(j1, GNJoinNode(j1));
  EXPECT_EQ(nullptr, GNJoinNode(t1));
  uint8_t type = 9;
  // From the outer join, through the inner one, to the first table.
  EXPECT_EQ(t1, GNJoinTable(&type, j1));
  EXPECT_EQ(1, type);
  // A join whose next block in order is a table: that table and the join's type.
  EXPECT_EQ(t1, GNJoinTable(&type, j2));
  EXPECT_EQ(1, type);
  // From a table: the next one past its siblings, with no join passed.
  type = 9;
  EXPECT_EQ(t3, GNJoinTable(&type, t1));
  EXPECT_EQ(0, type);
  EXPECT_EQ(t3, GNJoinTable(nullptr, t2));
  EXPECT_EQ(nullptr, GNJoinTable(&type, t3));
  EXPECT_EQ(0, type);
  QueryBlock* other = t.Block("XOTH");
  TreeBuilder::Sibling(t3, other);
  EXPECT_EQ(nullptr, GNJoinTable(&type, t3));  // neither join nor table
}

TEST_F(QueryBlocks, TableAffinity) {
  uint8_t recordA[128] = {}, recordB[128] = {}, recordC[128] = {};
  recordA[ZUK_QN_AFFINITY] = 5;
  recordB[ZUK_QN_AFFINITY] = 5;
  recordC[ZUK_QN_AFFINITY] = 6;
  auto table = [&](uint8_t* record) {
    QueryNode* n = t.Column("T");
    t.Ref(n, ZUK_QN_CATALOG, record);
    return t.Block("XQRY", n);
  };
  uint8_t zeroA[128] = {}, zeroB[128] = {};
  EXPECT_EQ(1, SQLTableAffinity(table(recordA), table(recordB)));
  EXPECT_EQ(0, SQLTableAffinity(table(recordA), table(recordC)));
  EXPECT_EQ(0, SQLTableAffinity(table(zeroA), table(zeroB)));  // both 0
  EXPECT_EQ(0, SQLTableAffinity(t.Block("XJOI", t.Node(ZUK_QN_JOIN)), table(recordB)));
  EXPECT_EQ(0, SQLTableAffinity(t.Block("XQRY", t.Node(ZUK_QN_STRING)), table(recordB)));
  EXPECT_EQ(0, SQLTableAffinity(t.Block("XQRY"), table(recordB)));
  EXPECT_EQ(0, SQLTableAffinity(table(nullptr), table(nullptr)));
}

}  // namespace
