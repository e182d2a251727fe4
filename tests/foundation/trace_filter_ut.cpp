// The trace filter: compile errors with their codes and positions, the layout of a compiled
// block, the selection of log calls by include and exclude lists (blocks installed as heap
// copies of their exact length, so that the address sanitizer sees any read past a block),
// damaged blocks, and the log calls' use of the filter for lines below severity 4.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"
#include "zuk_tracefilter.h"

namespace {

// The fixture puts its own filter anchor into the vector table, where both the direct filter calls
// and the log calls find it. Tests compile texts, link the blocks into the include or exclude list
// and then ask for a verdict.
class TraceFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    CTABLE->slot[CVT_SLOT_TRACE_FILTER] = reinterpret_cast<uint64_t>(&anchor_);
  }
  // The slot is cleared first because it points to a member of this fixture, which is about to go
  // away.
  void TearDown() override {
    CTABLE->slot[CVT_SLOT_TRACE_FILTER] = 0;
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }

  // Compiles the text and keeps a heap copy of exactly the block's length.
  CFS* Compiled(const std::string& text) {
    CFS* block = nullptr;
    EXPECT_EQ(1, fnCompileFilterString(&st_, text.c_str(), &block)) << text;
    if (block == nullptr) return nullptr;
    return Keep(reinterpret_cast<const uint8_t*>(block), block->length, block);
  }
  // Copies stay owned by the fixture until the test ends, so a test can drop a list by setting its
  // head to null without freeing anything. The source block is freed only after the copy, since
  // bytes may point into it.
  CFS* Keep(const uint8_t* bytes, size_t length, CFS* poolBlock = nullptr) {
    copies_.emplace_back(new uint8_t[length]);
    std::memcpy(copies_.back().get(), bytes, length);
    if (poolBlock != nullptr) ASMemFree(&st_, poolBlock);
    auto* copy = reinterpret_cast<CFS*>(copies_.back().get());
    // The copied self still holds the address of the source block and must name the new place.
    copy->self = copy;
    return copy;
  }
  // Appends at the end by walking the next pointers, so blocks keep the order in which they were
  // added. A null block from a failed compile leaves the list unchanged.
  static void Link(CFS** list, CFS* block) {
    while (*list != nullptr) list = &(*list)->next;
    *list = block;
  }
  void Include(const std::string& text) { Link(&anchor_.include, Compiled(text)); }
  void Exclude(const std::string& text) { Link(&anchor_.exclude, Compiled(text)); }

  int Pass(const char* function, const char* file = "/src/foundation/member.cpp",
           uint32_t line = 1, uint32_t spcrc = 0) {
    StatusBlock s;
    // Severity 3 lies below the limit of 4 from which log calls go unfiltered. The reason code is
    // what the S criterion is compared with.
    ZukStatusSet(&s, 3, 0x7FFF, spcrc, 0, 0);
    return fnTraceFilterPass(&s, function, file, line);
  }

  StatusBlock st_{};
  TraceFilterAnchor anchor_{};
  std::vector<std::unique_ptr<uint8_t[]>> copies_;
};

TEST_F(TraceFilter, CompileErrorsNameTheirCodeAndPosition) {
  // Positions count from 1. In "L=1-2-3" the second hyphen is character 6; in "L=" the missing
  // value is reported at 3, one past the end of the text.
  struct Case {
    const char* text;
    uint32_t code;
    uint32_t position;  // 0: not pinned
  } cases[] = {
      {"X=1", eET_Invalid_Keyword, 1},
      {"F:ABC", eET_Expected_Equal_Sign, 2},
      {"L=1-2-3", eET_Double_Range, 6},
      {"L=)", eET_RParen_Not_Allowed, 3},
      {"L=((1)", eET_LParen_Not_Allowed, 4},
      {"L=(1,2", eET_RParen_Not_Found, 0},
      {"L=(1)X", eET_Invalid_After_RParen, 6},
      {"L=1X", eET_Invalid_Line_Value, 3},
      {"L=20-10", eET_Invalid_Line_Range, 6},
      {"S=12G", eET_Invalid_SpcRC_Value, 3},
      {"S=5-1", eET_Invalid_SpcRC_Range, 5},
      {"L=", eET_Empty_Value, 3},
      {"F=(A,)", eET_Empty_Value, 6},
      {"S=(1-0066*)", eET_Wildcard_In_Range, 0},
      {"M=ABCDEFGHI", eET_Member_Name_Too_Long, 0},
      {"F=A**B", eET_Null_Name_Fragment, 5},
      {"F=*", eET_Null_Name_Fragment, 4},
      {"F=A-B", eET_Range_Invalid_In_Name, 0},
      {"S=123456789", eET_SpcRC_Too_Long, 3},
      {"L=1234567890", eET_Line_Too_Long, 3},
      {"F=ABC,F=DEF", eET_Keyword_Seen_Twice, 7},
      {"F", eET_Invalid_Final_State, 0},
      {"L=1 2", eET_Embedded_Blank_Not_Allowed, 4},
      {"F=AB\tC", eET_Embedded_Blank_Not_Allowed, 5},
  };
  for (const Case& c : cases) {
    // Starts non-null to show that a failed compile clears the output.
    CFS* block = reinterpret_cast<CFS*>(1);
    EXPECT_EQ(0, fnCompileFilterString(&st_, c.text, &block)) << c.text;
    EXPECT_EQ(nullptr, block) << c.text;
    EXPECT_EQ(4, st_.usGenRC) << c.text;
    EXPECT_EQ(0x7FFF, st_.usFlags) << c.text;
    EXPECT_EQ(ZUK_TRACEFILTER_COMPILE_FAILED, st_.SpcRC) << c.text;
    EXPECT_EQ(c.code, st_.ulData[0]) << c.text;
    // The code is in ulData[0] and the position in ulData[1]; rows with 0 check the code alone.
    if (c.position != 0) {
      EXPECT_EQ(c.position, st_.ulData[1]) << c.text;
    }
  }
}

// Pins the limit from both sides: the 32 line numbers 0 to 31 are too many for one criterion,
// while the 31 numbers 0 to 30 still compile.
TEST_F(TraceFilter, ACriterionPastItsWorkAreaOverflows) {
  std::string text = "L=(";
  for (int i = 0; i < 32; ++i) text += std::to_string(i) + (i < 31 ? "," : ")");
  CFS* block = nullptr;
  EXPECT_EQ(0, fnCompileFilterString(&st_, text.c_str(), &block));
  EXPECT_EQ(static_cast<uint32_t>(eET_Criteria_Block_Overflow), st_.ulData[0]);
  text = "L=(";
  for (int i = 0; i < 31; ++i) text += std::to_string(i) + (i < 30 ? "," : ")");
  EXPECT_NE(nullptr, Compiled(text));
}

TEST_F(TraceFilter, ErrorNamesDropTheirPrefix) {
  EXPECT_STREQ("No_Error", fnGetCompileErrorString(0));
  EXPECT_STREQ("RParen_Not_Found", fnGetCompileErrorString(6));
  EXPECT_STREQ("Empty_Value", fnGetCompileErrorString(12));
  // 33 is the last code with a name. 34 checks the first value past it, and the largest 32-bit
  // value checks that the bound is an unsigned one.
  EXPECT_STREQ("Embedded_Blank_Not_Allowed", fnGetCompileErrorString(33));
  EXPECT_STREQ("unknown", fnGetCompileErrorString(34));
  EXPECT_STREQ("unknown", fnGetCompileErrorString(0xFFFFFFFFu));
}

TEST_F(TraceFilter, CompiledBlockLaysOutCriteriaInFixedOrder) {
  // The text gives the keywords as S, L, F, M and partly in lower case; the block must hold them
  // as M, F, L, S.
  const CFS* b = Compiled("s=0066*,L=10-20,f=(ABC*,*XYZ),M=AB");
  ASSERT_NE(nullptr, b);
  const auto* p = reinterpret_cast<const uint8_t*>(b);
  EXPECT_EQ(0, std::memcmp(b->eye, "CFS ", 4));
  EXPECT_EQ(1u, b->one);
  EXPECT_EQ(nullptr, b->next);
  EXPECT_EQ(0u, b->state);
  const std::vector<uint8_t> expected = {
      // M: size 16, one pattern of one full fragment "AB"
      16, 0, 'M', 1, 9, 0, 1, 2, 5, 'f', 'A', 'B', 0, 0, 0, 0,
      // F: size 32, patterns "ABC*" (head) and "*XYZ" (tail)
      32, 0, 'F', 2, 10, 0, 1, 3, 6, 'h', 'A', 'B', 'C', 0,
      10, 0, 1, 3, 6, 't', 'X', 'Y', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // L: size 16, the range 10 to 20
      16, 0, 'L', 1, 10, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0,
      // S: size 16, 0066* is 0x00660000 to 0x0066FFFF
      16, 0, 'S', 1, 0, 0, 0x66, 0, 0xFF, 0xFF, 0x66, 0, 0, 0, 0, 0};
  // An assertion, because the comparison below reads up to b->length. The four criteria take 16 +
  // 32 + 16 + 16 = 80 bytes after the header.
  ASSERT_EQ(CFS_HEADER_SIZE + expected.size(), b->length);
  EXPECT_EQ(expected, std::vector<uint8_t>(p + CFS_HEADER_SIZE, p + b->length));
}

TEST_F(TraceFilter, NamePatternsMatchTheirFragmentsInOrderCaseBlind) {
  // In "AECE" the pattern A*C*E skips the early E, takes C and ends on the last E. In "XAB" the
  // fragment AB uses up the final B, so *AB*B has no tail left; "XABB" has one. A null function
  // name matches no pattern.
  const struct {
    const char* filter;
    const char* function;
    int passes;
  } cases[] = {
      {"F=(ABC*,*XYZ)", "AbcDef", 1}, {"F=(ABC*,*XYZ)", "myXYZ", 1},
      {"F=(ABC*,*XYZ)", "ABXYZ0", 0}, {"F=(ABC*,*XYZ)", nullptr, 0},
      {"F=abc", "ABC", 1},            {"F=abc", "ABCD", 0},
      {"F=*B*", "ABC", 1},            {"F=A*C*E", "ABCDE", 1},
      {"F=A*C*E", "AECE", 1},         {"F=A*C*E", "ACE0", 0},
      // A tail never reuses the characters that the fragments before it matched.
      {"F=*AB*B", "XAB", 0},          {"F=*AB*B", "XABB", 1},
      {"F=AB*B", "AB", 0},            {"F=AB*B", "ABB", 1},
  };
  for (const auto& c : cases) {
    // Drops the block of the previous row, which could otherwise let this row's name pass.
    anchor_.include = nullptr;
    Include(c.filter);
    EXPECT_EQ(c.passes, Pass(c.function)) << c.filter << " " << (c.function ? c.function : "null");
  }
}

TEST_F(TraceFilter, LineRangesAndReasonPrefixesAreInclusive) {
  Include("L=10-20");
  EXPECT_EQ(1, Pass("f", "a.c", 10));
  // Both ends belong to the range: 20 passes and 21 does not. The prefix 0066* likewise covers
  // 0x00660000 through 0x0066FFFF.
  EXPECT_EQ(1, Pass("f", "a.c", 20));
  EXPECT_EQ(0, Pass("f", "a.c", 21));
  anchor_.include = nullptr;
  Include("S=0066*");
  EXPECT_EQ(1, Pass("f", "a.c", 1, 0x00660000));
  EXPECT_EQ(1, Pass("f", "a.c", 1, 0x0066FFFF));
  EXPECT_EQ(0, Pass("f", "a.c", 1, 0x00670000));
  // A null status block gives 0 even though an include block is installed and the other arguments
  // are valid.
  EXPECT_EQ(0, fnTraceFilterPass(nullptr, "f", "a.c", 1));
}

TEST_F(TraceFilter, IncludeAndExcludeListsDecide) {
  EXPECT_EQ(1, Pass("Y"));  // an empty anchor lets everything pass
  Include("F=X*");
  EXPECT_EQ(0, Pass("Y"));
  EXPECT_EQ(1, Pass("X1"));
  anchor_.include = nullptr;
  Exclude("F=X*");
  EXPECT_EQ(1, Pass("Y"));
  EXPECT_EQ(0, Pass("X1"));
  // Without an anchor in the slot there is no filtering, so X1 passes although the exclude list
  // still names it.
  CTABLE->slot[CVT_SLOT_TRACE_FILTER] = 0;
  EXPECT_EQ(1, Pass("X1"));
}

TEST_F(TraceFilter, DisabledIncludeBlocksCountAsAbsent) {
  Include("F=X*");
  Include("F=Z*");
  // With the first block off, the second still makes this an active include list, so X1 is refused
  // for not matching F=Z*.
  anchor_.include->state |= CFS_DISABLED;
  EXPECT_EQ(0, Pass("X1"));
  EXPECT_EQ(1, Pass("Z1"));
  // Now no include block is active, and the list acts as if it were empty: X1 passes, and only the
  // exclude block can refuse a call.
  anchor_.include->next->state |= CFS_DISABLED;
  Exclude("F=Q*");
  EXPECT_EQ(1, Pass("X1"));
  EXPECT_EQ(0, Pass("Q1"));
}

TEST_F(TraceFilter, AllCriteriaOfABlockMustMatch) {
  // Criteria within a block are joined by and, unlike the blocks of a list, where one match is
  // enough. Each failing call below breaks just one of the two.
  Include("F=GO*,L=5");
  EXPECT_EQ(1, Pass("GOOD", "a.c", 5));
  EXPECT_EQ(0, Pass("GOOD", "a.c", 6));
  EXPECT_EQ(0, Pass("BAD", "a.c", 5));
}

TEST_F(TraceFilter, EmptyTextMatchesEveryCallWithinItsBlock) {
  CFS* empty = Compiled("");
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(CFS_HEADER_SIZE, empty->length);
  Link(&anchor_.include, empty);
  EXPECT_EQ(1, Pass("anything"));
  // Both lists now match every call, which shows that an exclude match wins over an include match.
  Link(&anchor_.exclude, Compiled(""));
  EXPECT_EQ(0, Pass("anything"));
}

TEST_F(TraceFilter, MembersComeFromPathsMemberNamesAndParentheses) {
  // Member names hold at most 8 characters, so trace_filter is compared as TRACE_FI, with
  // directory and extension removed. A name in parentheses is taken from between them, and case
  // does not count.
  Include("M=(TRACE_FI,AAVCSQER,LIBMEM*)");
  EXPECT_EQ(1, Pass("f", "/work/foundation/trace_filter.cpp"));
  EXPECT_EQ(1, Pass("f", "aavcsqer"));
  EXPECT_EQ(1, Pass("f", "HLQ.SOURCE(LIBMEMBR)"));
  EXPECT_EQ(0, Pass("f", "C:\\src\\other.cpp"));
  testing::internal::CaptureStdout();
  // A path that ends in a slash yields no member name; the call is refused and the path is
  // reported on standard output.
  EXPECT_EQ(0, Pass("f", "/work/dir/"));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("/work/dir/"));
}

TEST_F(TraceFilter, DamagedBlocksNeverMatchAndStayInBounds) {
  const CFS* good = Compiled("L=1");
  ASSERT_NE(nullptr, good);
  // Plain bytes of a valid block serve as the template, so each round damages a fresh copy in
  // exactly one byte.
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(good),
                             reinterpret_cast<const uint8_t*>(good) + good->length);
  struct Damage {
    size_t offset;
    uint8_t value;
    const char* line;
  } damages[] = {
      {CFS_HEADER_SIZE + 2, 'Q', "Invalid ucCritType \"Q\""},
      {CFS_HEADER_SIZE, 0xF0, "pCritHead > pEnd"},  // criterion size past the block
      {CFS_HEADER_SIZE, 2, "pCritHead > pEnd"},     // criterion smaller than its header
      {CFS_HEADER_SIZE + 3, 9, "pCritHead > pEnd"}, // items past the criterion
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> damaged = bytes;
    damaged[d.offset] = d.value;
    anchor_.include = nullptr;
    // The copy has exactly the block's length, so a walk that trusted the damaged size or item
    // count would leave the allocation.
    Link(&anchor_.include, Keep(damaged.data(), damaged.size()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Pass("f", "a.c", 1)) << d.line;
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(d.line)) << d.line;
  }
}

TEST_F(TraceFilter, LogLinesBelowSeverityFourPassTheFilter) {
  Include("F=KEEP*");
  GTID me;
  VHCurrentGTID(&st_, &me);
  StatusBlock s;
  // Runs one log call and tells whether its text reached standard error. The severity in the
  // status block decides whether the filter is asked at all.
  auto logged = [&](uint16_t severity, const char* function) {
    ZukStatusSet(&s, severity, 0x7FFF, 0, 0, 0);
    testing::internal::CaptureStderr();
    VHPutLog(function, "member", 7, &s, &me, &hInitPH, &hLogPH, 0, "filtered line");
    return testing::internal::GetCapturedStderr().find("filtered line") != std::string::npos;
  };
  EXPECT_TRUE(logged(3, "KEEPME"));
  EXPECT_FALSE(logged(3, "DROPME"));
  // The same function name was dropped at severity 3; at 4 the line is written in spite of the
  // include list.
  EXPECT_TRUE(logged(4, "DROPME"));
}

}  // namespace
