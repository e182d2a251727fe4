// The WHERE predicate rewritten into disjunctive normal form and written in infix order: the
// shapes a connector meets, every predicate of up to four atoms checked by truth table, and
// the rewrite's work buffers going back to the control pool on every way out.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "pfx_fixture.h"
#include "zuk_storage.h"
#include "zuk_cvt.h"

namespace {

// Atom k (1 to 4): column k EQ k.
void Atom(ztest::Postfix& p, int k) { p.Column(static_cast<int16_t>(k)).Int(k).Op(ZUK_PFX_EQ); }

// The infix list as text, one word per token; atoms of the form above read as their letter.
std::string Render(const uint8_t* p) {
  // A token of length 0 ends the list; without it the walk would run on past the buffer.
  std::string out;
  while (ZukPfxTokenLength(p) != 0) {
    const uint16_t code = ZukPfxTokenCode(p);
    const uint8_t* next = ZukPfxNext(p);
    std::string word;
    // Folds COLUMN n, EQ, INTEGER n into one letter: column 2 EQ 2 reads B, while column 2 EQ 5
    // reads c2 EQ 5. The third token is looked at only once the second has proved to be EQ, so the
    // order of these tests matters.
    if (code == ZUK_PFX_COLUMN && ZukPfxTokenCode(next) == ZUK_PFX_EQ &&
        ZukPfxTokenCode(ZukPfxNext(next)) == ZUK_PFX_INTEGER &&
        ZukRawI32(ZukPfxNext(next), ZUK_PFX_PAYLOAD) == ZukRawI16(p, ZUK_PFX_PAYLOAD)) {
      word = std::string(1, static_cast<char>('A' + ZukRawI16(p, ZUK_PFX_PAYLOAD) - 1));
      // next already stands behind the column; two more steps pass the EQ and the integer, which
      // would otherwise be rendered again as words.
      next = ZukPfxNext(ZukPfxNext(next));
    } else if (code == ZUK_PFX_COLUMN) {
      word = "c" + std::to_string(ZukRawI16(p, ZUK_PFX_PAYLOAD));
    } else if (code == ZUK_PFX_INTEGER) {
      word = std::to_string(ZukRawI32(p, ZUK_PFX_PAYLOAD));
    } else if (code == ZUK_PFX_AND || code == ZUK_PFX_OR) {
      EXPECT_EQ(4, ZukPfxTokenLength(p)) << "connectives are 4 bytes";
      word = code == ZUK_PFX_AND ? "AND" : "OR";
    } else {
      static const std::map<uint16_t, std::string> kNames = {
          {ZUK_PFX_EQ, "EQ"}, {ZUK_PFX_LT, "LT"}, {ZUK_PFX_LE, "LE"}, {ZUK_PFX_GT, "GT"},
          {ZUK_PFX_GE, "GE"}, {ZUK_PFX_NE, "NE"}, {ZUK_PFX_IS_NULL, "NULL"},
          {ZUK_PFX_NOT_NULL, "NOTNULL"}, {ZUK_PFX_STRING, "STR"}};
      auto it = kNames.find(code);
      // A code without a name shows as a question mark and its number, so a failed comparison
      // still tells which token turned up.
      word = it != kNames.end() ? it->second : "?" + std::to_string(code);
    }
    out += (out.empty() ? "" : " ") + word;
    p = next;
  }
  return out;
}

// Gives each test a table of four INTEGER columns, one per atom, and shortcuts to build the infix
// list and to read the free storage.
class InfixPredicate : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusBlock st;
    // The table pointer is global, so it is loaded once and reused by later tests. Loading it
    // here, ahead of a test's first FreeMemory reading, keeps the load out of the before and after
    // comparison.
    if (CTABLE == nullptr) {
      ASSERT_EQ(1, VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    }
    for (int i = 0; i < 4; ++i) t_.Add(ZUK_SQLT_INTEGER, 'F', 4, 4);
  }
  const uint8_t* Infix(ztest::Postfix& p) {
    t_.block.postfix = p.data();
    return BuildInfixFromPostfix(&t_.block, nullptr);
  }
  // Read before and after a build, equal values show that the storage taken for the rewrite was
  // returned.
  uint64_t FreeMemory() {
    StatusBlock st;
    return ASGetFreeMemory(&st);
  }
  ztest::PfxTable t_;
};

// The expected strings fix the order of the conjuncts as well as their content. For (A OR B) AND
// (C OR D) the order is that of splitting the right OR first, into (A OR B) AND C OR (A OR B) AND
// D, and then the left OR in each half: AC, BC, AD, BD. The cases with a null infix must yield no
// list at all.
TEST_F(InfixPredicate, Shapes) {
  using Build = std::function<void(ztest::Postfix&)>;
  const InListDescriptor in{};
  struct Case {
    const char* what;
    Build build;
    const char* infix;  // null: no list
  } cases[] = {
      {"A AND B", [](auto& p) { Atom(p, 1); Atom(p, 2); p.Op(ZUK_PFX_AND); }, "A AND B"},
      {"(A OR B) AND C",
       [](auto& p) { Atom(p, 1); Atom(p, 2); p.Op(ZUK_PFX_OR); Atom(p, 3); p.Op(ZUK_PFX_AND); },
       "A AND C OR B AND C"},
      {"C AND (A OR B)",
       [](auto& p) { Atom(p, 3); Atom(p, 1); Atom(p, 2); p.Op(ZUK_PFX_OR).Op(ZUK_PFX_AND); },
       "C AND A OR C AND B"},
      {"(A OR B) AND (C OR D)",
       [](auto& p) {
         Atom(p, 1); Atom(p, 2); p.Op(ZUK_PFX_OR);
         Atom(p, 3); Atom(p, 4); p.Op(ZUK_PFX_OR).Op(ZUK_PFX_AND);
       },
       "A AND C OR B AND C OR A AND D OR B AND D"},
      {"already normal", [](auto& p) { Atom(p, 1); Atom(p, 2); p.Op(ZUK_PFX_AND); Atom(p, 3); p.Op(ZUK_PFX_OR); },
       "A AND B OR C"},
      {"constant first, null test, string",
       [](auto& p) {
         p.Int(5).Column(1).Op(ZUK_PFX_LT).Column(2).Op(ZUK_PFX_IS_NULL).Op(ZUK_PFX_AND);
         p.Column(3).Op(ZUK_PFX_NOT_NULL).Column(4).Str("x").Op(ZUK_PFX_NE).Op(ZUK_PFX_OR);
         p.Op(ZUK_PFX_AND);
       },
       "5 LT c1 AND c2 NULL AND c3 NOTNULL OR 5 LT c1 AND c2 NULL AND c4 NE STR"},
      {"an IN list", [&](auto& p) { Atom(p, 1); p.Column(2).In(in); p.Op(ZUK_PFX_AND); }, nullptr},
      {"AND without two operands", [](auto& p) { Atom(p, 1); p.Op(ZUK_PFX_AND); }, nullptr},
      {"comparison of a predicate", [](auto& p) { Atom(p, 1); p.Int(1).Op(ZUK_PFX_EQ); }, nullptr},
      {"column outside the table", [](auto& p) { p.Column(5).Int(1).Op(ZUK_PFX_EQ); }, nullptr},
      {"token shorter than its payload", [](auto& p) { p.Raw(ZUK_PFX_COLUMN, 4).Int(1).Op(ZUK_PFX_EQ); }, nullptr},
      {"two predicates left", [](auto& p) { Atom(p, 1); Atom(p, 2); }, nullptr},
  };
  for (const Case& c : cases) {
    ztest::Postfix p;
    c.build(p);
    const uint8_t* infix = Infix(p);
    if (c.infix == nullptr) {
      EXPECT_EQ(nullptr, infix) << c.what;
    } else {
      ASSERT_NE(nullptr, infix) << c.what;
      EXPECT_EQ(c.infix, Render(infix)) << c.what;
    }
  }
  t_.block.postfix = nullptr;
  EXPECT_EQ(nullptr, BuildInfixFromPostfix(&t_.block, nullptr)) << "no postfix";
}

// A predicate tree over atoms 1 to 4: leaves hold the atom, inner nodes AND or OR.
struct Node {
  int atom = 0;
  bool isAnd = false;
  // A left of -1 marks a leaf. Children are indexes into the pool and not pointers, because the
  // vector may move its nodes as it grows.
  int left = -1, right = -1;
};

// Appends to out the root of each binary tree with the given number of leaves, by joining each
// left part of l leaves with each right part of the rest. This gives 1, 1, 2 and 5 trees for 1 to
// 4 leaves. Trees may share subtrees, but the two sides of one tree come from separate calls, so
// no node occurs twice in it and each leaf can be labelled on its own.
void Shapes(int leaves, std::vector<Node>& pool, std::vector<int>& out) {
  if (leaves == 1) {
    pool.push_back({});
    out.push_back(static_cast<int>(pool.size()) - 1);
    return;
  }
  for (int l = 1; l < leaves; ++l) {
    std::vector<int> ls, rs;
    Shapes(l, pool, ls);
    Shapes(leaves - l, pool, rs);
    for (int a : ls)
      for (int b : rs) {
        Node n;
        n.left = a;
        n.right = b;
        pool.push_back(n);
        out.push_back(static_cast<int>(pool.size()) - 1);
      }
  }
}

TEST_F(InfixPredicate, NormalFormAgreesWithThePostfixByTruthTable) {
  const uint64_t freeBefore = FreeMemory();
  int checked = 0;
  for (int leaves = 1; leaves <= 4; ++leaves) {
    std::vector<Node> pool;
    std::vector<int> roots;
    Shapes(leaves, pool, roots);
    for (int root : roots) {
      std::vector<int> inner, leafs;
      // Collects the leaves from left to right and the inner nodes with children before parents.
      // The shape stays fixed while operators and labels vary, so one walk per root is enough.
      std::function<void(int)> walk = [&](int n) {
        if (pool[n].left < 0) {
          leafs.push_back(n);
          return;
        }
        walk(pool[n].left);
        walk(pool[n].right);
        inner.push_back(n);
      };
      walk(root);
      int labels = 1;
      for (int i = 0; i < leaves; ++i) labels *= 4;
      // Bit i of ops makes inner node i an AND, otherwise an OR. A single leaf has no inner node
      // and passes through once.
      for (int ops = 0; ops < (1 << inner.size()); ++ops) {
        for (size_t i = 0; i < inner.size(); ++i) pool[inner[i]].isAnd = (ops >> i) & 1;
        for (int label = 0; label < labels; ++label) {
          // Reads label as base 4 digits, lowest first, one per leaf. With two leaves, label 6
          // gives 6 % 4 + 1 = 3 and then 1 + 1 = 2, so the leaves are C and B. Atoms may repeat
          // within a tree.
          for (int i = 0, l = label; i < leaves; ++i, l /= 4) pool[leafs[i]].atom = l % 4 + 1;
          ztest::Postfix p;
          // Children go out before their connective, which is the postfix order the builder reads.
          std::function<void(int)> emit = [&](int n) {
            if (pool[n].left < 0) return Atom(p, pool[n].atom);
            emit(pool[n].left);
            emit(pool[n].right);
            p.Op(pool[n].isAnd ? ZUK_PFX_AND : ZUK_PFX_OR);
          };
          emit(root);
          const uint8_t* infix = Infix(p);
          ASSERT_NE(nullptr, infix);
          // Read the infix as an OR of ANDs of atoms.
          std::vector<std::vector<int>> dnf(1);
          const std::string text = Render(infix);
          std::istringstream words(text);
          for (std::string w; words >> w;) {
            if (w == "OR") {
              dnf.emplace_back();
            } else if (w.size() == 1 && w[0] >= 'A' && w[0] <= 'D') {
              dnf.back().push_back(w[0] - 'A' + 1);
            } else {
              ASSERT_EQ("AND", w) << text;
            }
          }
          // An empty conjunct would count as true below, since all starts out true, and could hide
          // a misplaced connective.
          for (const auto& conj : dnf) ASSERT_FALSE(conj.empty()) << text;
          // Bit a - 1 of truth is the value of atom a, so 16 rounds cover all assignments.
          // Comparing values and not text leaves the order of conjuncts open.
          for (int truth = 0; truth < 16; ++truth) {
            std::function<bool(int)> eval = [&](int n) -> bool {
              if (pool[n].left < 0) return (truth >> (pool[n].atom - 1)) & 1;
              return pool[n].isAnd ? eval(pool[n].left) && eval(pool[n].right)
                                   : eval(pool[n].left) || eval(pool[n].right);
            };
            bool any = false;
            for (const auto& conj : dnf) {
              bool all = true;
              for (int a : conj) all = all && ((truth >> (a - 1)) & 1);
              any = any || all;
            }
            ASSERT_EQ(eval(root), any) << text << " truth " << truth;
          }
          ++checked;
        }
      }
    }
    // The block's arena is emptied and set up again after each leaf count, so the lists of
    // thousands of builds do not pile up. None of them is read after this point.
    AAclrBufMgr(&t_.block.arena);
    AAiBufMgr(&t_.block.arena, &ztest::ArenaAlloc, &ztest::ArenaFree);
  }
  // Each term is trees times operator choices times labels: 1 * 1 * 4, 1 * 2 * 16, 2 * 4 * 64 and
  // 5 * 8 * 256, together 10788. It guards against loops that silently skip cases.
  EXPECT_EQ(4 + 2 * 16 + 2 * 4 * 64 + 5 * 8 * 256, checked);
  EXPECT_EQ(freeBefore, FreeMemory()) << "every work buffer went back";
}

TEST_F(InfixPredicate, DepthThreeGivesFourConjuncts) {
  ztest::Postfix p;
  Atom(p, 1); Atom(p, 2); p.Op(ZUK_PFX_OR);
  Atom(p, 3); Atom(p, 4); p.Op(ZUK_PFX_OR).Op(ZUK_PFX_AND);
  const uint8_t* infix = Infix(p);
  ASSERT_NE(nullptr, infix);
  std::set<std::string> conjuncts;
  // The added OR closes the last conjunct, so the loop can cut each one at the separator that
  // follows it. The set makes the check independent of order.
  std::string text = Render(infix) + " OR ";
  for (size_t at = 0, next; (next = text.find(" OR ", at)) != std::string::npos; at = next + 4)
    conjuncts.insert(text.substr(at, next - at));
  EXPECT_EQ((std::set<std::string>{"A AND C", "A AND D", "B AND C", "B AND D"}), conjuncts);
}

TEST_F(InfixPredicate, RewriteBeyondTheWorkBufferGivesNullAndFreesIt) {
  const uint64_t freeBefore = FreeMemory();
  // (16 atoms ORed) AND (16 atoms ORed) needs 256 conjuncts; 4 by 4 needs 16 and fits.
  for (int atoms : {16, 4}) {
    ztest::Postfix p;
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < atoms; ++i) {
        // Atoms repeat after the fourth, so 16 per side means A to D four times over. The OR
        // follows from the second atom on, which leaves one predicate per side for the closing
        // AND.
        Atom(p, 1 + (i % 4));
        if (i) p.Op(ZUK_PFX_OR);
      }
    }
    p.Op(ZUK_PFX_AND);
    const uint8_t* infix = Infix(p);
    if (atoms == 16) {
      EXPECT_EQ(nullptr, infix);
    } else {
      ASSERT_NE(nullptr, infix);
      const std::string text = Render(infix);
      size_t ors = 0;
      for (size_t at = 0; (at = text.find(" OR ", at)) != std::string::npos; ++at) ++ors;
      // 4 by 4 gives 16 conjuncts and so 15 ORs. Both sides hold the same atoms, so the count also
      // shows that repeats such as A AND B and B AND A are kept.
      EXPECT_EQ(15u, ors) << text;
    }
    // Checked after the refused rewrite and again after the one that fits, so both ways out must
    // return their storage.
    EXPECT_EQ(freeBefore, FreeMemory()) << atoms;
  }
}

TEST_F(InfixPredicate, InListMetAfterARewriteFreesTheWorkBuffer) {
  const uint64_t freeBefore = FreeMemory();
  const InListDescriptor in{};
  ztest::Postfix p;
  // The first AND over an OR forces a rewrite, so work storage is in use by the time the IN list
  // makes the builder give up.
  Atom(p, 1); Atom(p, 2); p.Op(ZUK_PFX_OR); Atom(p, 3); p.Op(ZUK_PFX_AND);
  p.Column(4).In(in).Op(ZUK_PFX_AND);
  EXPECT_EQ(nullptr, Infix(p));
  EXPECT_EQ(freeBefore, FreeMemory());
}

TEST_F(InfixPredicate, ResultComesFromTheGivenArena) {
  ztest::Postfix p;
  Atom(p, 1); Atom(p, 2); p.Op(ZUK_PFX_OR); Atom(p, 3); p.Op(ZUK_PFX_AND);
  t_.block.postfix = p.data();
  AABufMgr arena;
  AAiBufMgr(&arena, &ztest::ArenaAlloc, &ztest::ArenaFree);
  const uint8_t* infix = BuildInfixFromPostfix(&t_.block, &arena);
  ASSERT_NE(nullptr, infix);
  EXPECT_EQ("A AND C OR B AND C", Render(infix));
  // The list lies in this arena, so it has to be rendered before the arena is cleared.
  AAclrBufMgr(&arena);
}

}  // namespace
