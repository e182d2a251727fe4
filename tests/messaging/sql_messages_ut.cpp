// The SQL error-message list and its tokens: packing tokens into sqlerrmc, substituting them
// into "%N$s" markers (bounded, and clamped to the 70 bytes an sqlerrmc holds), queueing
// messages by kind, and the reply that CopySQLMsg builds: 224 bytes of CSF1 and SQLCA, then
// 136 bytes per message in network form, then part 2 unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zuk_cvt.h"
#include "zuk_sqlmsg.h"
#include "zuk_storage.h"

namespace {

// Tests how SQL messages travel from a format string to the reply. SetErrmc packs the arguments as
// zero-ended tokens and SubErrmc puts such tokens back into a text. AllocSQLMsg queues one SQLCA
// per message on the reply state, and CopySQLMsg moves the queue into the reply, which it may
// replace, so callers pass the address of their pointer. The SqlMessages fixture supplies the
// context with its own allocate and release calls and a set of live blocks, which has to be empty
// after each test.
std::string Bytes(const char* p, size_t n) { return std::string(p, n); }

TEST(SqlTokens, SetErrmcPacksTokensWithZeroSeparators) {
  char mc[70];
  int16_t ml = 0;
  // The length counts the zero behind each token: "ABC" takes 4 bytes and "42" takes 3, together
  // 7.
  EXPECT_EQ(7, SetErrmc(&ml, mc, "%s %d", "ABC", 42));
  EXPECT_EQ(7, ml);
  // The literal is split because "\042" would be read as one octal escape, not as a zero followed
  // by 42.
  EXPECT_EQ(std::string("ABC\0" "42\0", 7), Bytes(mc, 7));
  EXPECT_EQ(std::string(63, '\0'), Bytes(mc + 7, 63));
  EXPECT_EQ(0, SetErrmc(&ml, mc, "no tokens, %% and %q take nothing"));
  EXPECT_EQ(0, ml);
  // The four tokens take 2 + 3 + 2 + 3 = 10 bytes; 171 is AB in hexadecimal.
  EXPECT_EQ(10, SetErrmc(&ml, mc, "%c%x%u%X", 'Z', 255u, 7u, 171u));
  EXPECT_EQ(std::string("Z\0" "ff\0" "7\0" "AB\0", 10), Bytes(mc, 10));
}

TEST(SqlTokens, ATokenThatDoesNotFitIsLeftOut) {
  char mc[70];
  int16_t ml = 5;
  const std::string seventy(70, 'x');
  // Seventy characters need 71 bytes with their zero, one more than the area has. The result turns
  // negative and the caller's length stays 5, although "AB" and its zero were stored.
  EXPECT_EQ(-5, SetErrmc(&ml, mc, "%s%s", seventy.c_str(), "AB"));
  EXPECT_EQ(5, ml);
  EXPECT_EQ(std::string("AB\0", 3), Bytes(mc, 3));  // the later token that fits is kept
  ml = 0;
  // With a length of 0 the failure is reported as -1, which keeps it apart from the 0 of a format
  // without tokens.
  EXPECT_EQ(-1, SetErrmc(&ml, mc, "%s", seventy.c_str()));
  EXPECT_EQ(0, ml);
  const std::string sixtyNine(69, 'y');
  // The longest token that fits: 69 characters and the zero fill the 70 bytes exactly.
  EXPECT_EQ(70, SetErrmc(&ml, mc, "%s", sixtyNine.c_str()));
}

TEST(SqlTokens, SubErrmcPutsTokensIntoMarkers) {
  // The literal's own terminator serves as the zero behind "42", so the array has the 7 bytes
  // passed below.
  const char tokens[] = "ABC\0" "42";
  char out[128] = "";
  EXPECT_EQ(2, SubErrmc(7, tokens, "%2$s of %1$s", out));
  EXPECT_STREQ("42 of ABC", out);

  // The result is added behind the text already in out, which is why out must hold a terminated
  // string before each call.
  std::strcpy(out, "> ");
  // Length 4 ends behind "ABC", so there is no third token: the marker stays in the text and the
  // result is negative. The lone percent sign at the end is copied as it is.
  EXPECT_EQ(-1, SubErrmc(4, tokens, "%3$s stays, 100%", out));
  EXPECT_STREQ("> %3$s stays, 100%", out);

  out[0] = '\0';
  EXPECT_EQ(0, SubErrmc(0, tokens, "%1$s unchanged", out));
  EXPECT_STREQ("%1$s unchanged", out);

  std::string ten;
  // The zero is added as a one-character string, since appending "\0" as a C string would add
  // nothing.
  for (int i = 1; i <= 10; ++i) ten += "t" + std::to_string(i) + std::string(1, '\0');
  out[0] = '\0';
  // Marker 10 comes first to show that both digits are read; taken as marker 1 it would give t1
  // and stray characters.
  EXPECT_EQ(10, SubErrmc(static_cast<int16_t>(ten.size()), ten.data(),
                         "%10$s %1$s %2$s %3$s %4$s %5$s %6$s %7$s %8$s %9$s", out));
  EXPECT_STREQ("t10 t1 t2 t3 t4 t5 t6 t7 t8 t9", out);
}

TEST(SqlTokens, SubErrmcReadsNoMoreThanAnSqlerrmcHolds) {
  // A server's sqlerrml beyond 70: only the 70 stored bytes are read (an exact heap area).
  std::unique_ptr<char[]> mc(new char[70]);
  // No zero among the 70 bytes, so only the clamped length can end the token; 30000 has to act as
  // 70.
  std::memset(mc.get(), 'k', 70);
  std::string out(200, '\0');
  EXPECT_EQ(1, SubErrmc(30000, mc.get(), "[%1$s]", out.data()));
  // Going through c_str cuts the 200-character buffer at its first zero before the comparison.
  EXPECT_EQ("[" + std::string(70, 'k') + "]", std::string(out.c_str()));
  out.assign(200, '\0');
  // A negative length counts as no tokens, so the marker stays.
  EXPECT_EQ(0, SubErrmc(-5, mc.get(), "[%1$s]", out.data()));
  EXPECT_STREQ("[%1$s]", out.c_str());
}

TEST(SqlTokens, BoundedSubstitutionNeverWritesPastItsArea) {
  const std::string token(60, 'v');
  std::string templ;
  for (int i = 0; i < 50; ++i) templ += "%1$s";
  // The full text is 50 * 60 = 3000 characters. Size 1 leaves room for the terminator only, 61 for
  // exactly one token, 100 cuts the second token after 39 characters, and 4000 holds it all.
  for (size_t size : {1u, 2u, 61u, 100u, 4000u}) {
    std::unique_ptr<char[]> area(new char[size]);
    area[0] = '\0';
    ZukSubErrmcBounded(static_cast<int32_t>(token.size()), token.data(), templ.c_str(), area.get(),
                       size);
    EXPECT_EQ(std::min<size_t>(size - 1, 3000), std::strlen(area.get())) << size;
  }
  // An area without a terminator is cut to its size, never read past.
  std::unique_ptr<char[]> full(new char[8]);
  std::memset(full.get(), 'a', 8);
  // The last byte becomes the terminator, which leaves seven letters and no room for "more". A
  // null token pointer goes with length 0.
  ZukSubErrmcBounded(0, nullptr, "more", full.get(), 8);
  EXPECT_EQ("aaaaaaa", std::string(full.get()));
}

// The calling program's request context, its storage counted.
class SqlMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    std::memset(&replySqlca_, 0, sizeof replySqlca_);
    reply_.replySqlca = &replySqlca_;
    ctx_.flags = ZUK_SQLMSG_COLLECT;
    // Both lambdas capture nothing and reach the set of live blocks through the context's
    // argument. Erasing must find exactly one block, so a second release or a foreign pointer
    // fails the test.
    ctx_.allocate = [](StatusBlock*, void* arg, uint64_t size) -> void* {
      void* p = ::operator new(size);
      static_cast<std::set<void*>*>(arg)->insert(p);
      return p;
    };
    ctx_.release = [](StatusBlock*, void* arg, void* block) {
      EXPECT_EQ(1u, static_cast<std::set<void*>*>(arg)->erase(block));
      ::operator delete(block);
    };
    ctx_.argument = &live_;
    ctx_.replyState = &reply_;
  }
  void TearDown() override {
    // Tests may leave messages queued: they are released here, and a block still in the set
    // afterwards is a leak.
    DeleteSQLMsgs(&st_, &ctx_);
    EXPECT_TRUE(live_.empty());
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }

  std::vector<const SQLCAElement*> Listed() const {
    std::vector<const SQLCAElement*> out;
    AAQueueHead* head = reply_.messageList;
    if (head == nullptr) return out;
    // The list is a ring whose last element points back to the head, so the head, seen as an
    // element, ends the walk. The casts rely on the links standing at the start of an
    // SQLCAElement. The pointers returned hold only until the queue is emptied.
    for (AAQueueElement* e = head->first; e != reinterpret_cast<AAQueueElement*>(head); e = e->next) {
      out.push_back(reinterpret_cast<const SQLCAElement*>(e));
    }
    return out;
  }
  std::string Letters() const {
    std::string s;
    for (const SQLCAElement* e : Listed()) s += e->sqlca.sqlwarn[0];
    return s;
  }

  // A reply as the server program builds it: header, CSF1 and SQLCA, then part 2.
  MSG1* Reply(const std::string& part2) {
    const uint64_t total = ZUK_MSG1_SIZE + ZUK_SQLMSG_REPLY_PART1 + part2.size();
    // Taken from ASMemAlloc, not from the context, so the reply does not count among the live
    // blocks and each test frees it itself.
    auto* m = static_cast<MSG1*>(ASMemAlloc(&st_, total));
    std::memset(m, 0, total);
    m->ulTotalLength = static_cast<uint32_t>(total);
    std::memcpy(m->cEyeCatcher, "MSG1", 4);
    m->ulPart1Offset = ZUK_MSG1_SIZE;
    m->ulPart1Length = ZUK_SQLMSG_REPLY_PART1;
    m->ulPart2Offset = ZUK_MSG1_SIZE + ZUK_SQLMSG_REPLY_PART1;
    m->ulPart2Length = static_cast<uint32_t>(part2.size());
    auto* bytes = reinterpret_cast<uint8_t*>(m);
    // Each of the 224 bytes gets its own index, all different, so a part 1 copied to a shifted
    // place is noticed.
    for (uint32_t i = 0; i < ZUK_SQLMSG_REPLY_PART1; ++i) bytes[ZUK_MSG1_SIZE + i] = static_cast<uint8_t>(i);
    std::memcpy(bytes + m->ulPart2Offset, part2.data(), part2.size());
    // The buffer's real size, against which CopySQLMsg can hold the lengths claimed in the header.
    ctx_.replySize = total;
    return m;
  }

  StatusBlock st_{};
  SQLCA replySqlca_{};
  SqlMsgReplyState reply_{};
  SqlMsgContext ctx_{};
  std::set<void*> live_;
};

TEST_F(SqlMessages, AnElementCarriesItsNumberLetterAndTokens) {
  ASSERT_EQ(1, AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_INFO, 0x2F0002, "%s %s", "COL1", "F0F1"));
  const auto listed = Listed();
  ASSERT_EQ(1u, listed.size());
  const SQLCA& s = listed[0]->sqlca;
  EXPECT_EQ(Bytes("SQLCA   ", 8), Bytes(s.sqlcaid, 8));
  EXPECT_EQ(136, s.sqlcabc);
  EXPECT_EQ(0x2F0002, s.sqlcode);
  EXPECT_EQ(10, s.sqlerrml);
  EXPECT_EQ(std::string("COL1\0" "F0F1\0", 10), Bytes(s.sqlerrmc, 10));
  EXPECT_EQ(std::string(8, ' '), Bytes(s.sqlerrp, 8));
  EXPECT_EQ(std::string("I       "), Bytes(s.sqlwarn, 8));
  for (int d : s.sqlerrd) EXPECT_EQ(0, d);

  ASSERT_EQ(1, AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 0x2F0003, "plain text"));
  EXPECT_EQ(0, Listed()[1]->sqlca.sqlerrml);
  // Without tokens the queued SQLCA has blanks here, whereas SetErrmc alone leaves zeros.
  EXPECT_EQ(std::string(70, ' '), Bytes(Listed()[1]->sqlca.sqlerrmc, 70));
}

TEST_F(SqlMessages, AnErrorDropsQueuedWarningsAndInformation) {
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 1, nullptr);
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 2, nullptr);
  // The error removes the two warnings queued before it; information that arrives after it is
  // queued behind it as usual.
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_ERROR, 3, nullptr);
  EXPECT_EQ("E", Letters());
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_INFO, 4, nullptr);
  EXPECT_EQ("EI", Letters());
  EXPECT_EQ(3u, live_.size());  // two elements and the list head
}

TEST_F(SqlMessages, OtherKindsFillTheReplysOwnSqlca) {
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_INFO, 1, nullptr);
  // Kind 8 is none of the three queued kinds: it empties the queue and writes its token, 6 + 1 = 7
  // bytes, into the SQLCA of the reply.
  ASSERT_EQ(1, AllocSQLMsg(&st_, &ctx_, 8, 0x560030, "%s", "TABLE1"));
  EXPECT_EQ("", Letters());
  EXPECT_EQ(7, replySqlca_.sqlerrml);
  EXPECT_EQ(std::string("TABLE1\0", 7), Bytes(replySqlca_.sqlerrmc, 7));
}

TEST_F(SqlMessages, RequestsThatDoNotCollectKeepNothing) {
  ctx_.flags = 0;
  // Not collecting counts as success, whereas a missing context, reply state or reply SQLCA gives
  // 0 even with the flag off.
  EXPECT_EQ(1, AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 1, "%s", "x"));
  EXPECT_EQ(nullptr, reply_.messageList);
  EXPECT_TRUE(live_.empty());
  ctx_.replyState = nullptr;
  EXPECT_EQ(0, AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 1, nullptr));
  // Put back so that the next case lacks the reply's SQLCA alone.
  ctx_.replyState = &reply_;
  reply_.replySqlca = nullptr;
  EXPECT_EQ(0, AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 1, nullptr));
  EXPECT_EQ(0, AllocSQLMsg(&st_, nullptr, ZUK_SQLMSG_WARNING, 1, nullptr));
}

TEST_F(SqlMessages, CopyAddsOneNetworkSqlcaPerMessageBehindPartOne) {
  const std::string part2 = "part two bytes";
  MSG1* reply = Reply(part2);
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_ERROR, 0x2F0002, "%s", "A");
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_INFO, 0x2F0003, "%s", "B");
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 0x560010, nullptr);
  // Saved first, because the call may put another block in place of the reply.
  const uint32_t oldTotal = reply->ulTotalLength;
  ASSERT_EQ(1, CopySQLMsg(&st_, &ctx_, &reply, 0));
  // Part 1 grows from 224 by 3 * 136 = 408 to 632, and part 2 moves from 260 + 224 = 484 to 892.
  EXPECT_EQ(632u, reply->ulPart1Length);
  EXPECT_EQ(oldTotal + 408, reply->ulTotalLength);
  EXPECT_EQ(484u + 408, reply->ulPart2Offset);
  EXPECT_EQ(part2.size(), reply->ulPart2Length);
  EXPECT_EQ(oldTotal + 408u, ctx_.replySize);
  EXPECT_EQ(408u, ctx_.addedBytes);
  EXPECT_EQ(nullptr, reply_.messageList);
  const auto* bytes = reinterpret_cast<uint8_t*>(reply);
  for (uint32_t i = 0; i < ZUK_SQLMSG_REPLY_PART1; ++i) ASSERT_EQ(static_cast<uint8_t>(i), bytes[260 + i]);
  const int32_t codes[] = {0x2F0002, 0x2F0003, 0x560010};
  const char letters[] = {'E', 'I', 'W'};
  for (int k = 0; k < 3; ++k) {
    SQLCA s;
    std::memcpy(&s, bytes + 484 + 136 * k, sizeof s);
    // The code stands at offset 12, behind the 8-byte name and the 4-byte length. For 0x2F0002 the
    // first byte is 00 in big-endian order and would be 02 in little-endian order.
    EXPECT_EQ(0x00, bytes[484 + 136 * k + 12]) << "sqlcode travels big-endian";
    ASSERT_EQ(1, VMDecode(&st_, &s, VMK_SQLCA));
    EXPECT_EQ(codes[k], s.sqlcode);
    EXPECT_EQ(136, s.sqlcabc);
    EXPECT_EQ(letters[k], s.sqlwarn[0]);
  }
  EXPECT_EQ(part2, Bytes(reinterpret_cast<const char*>(bytes) + reply->ulPart2Offset, part2.size()));
  ASMemFree(&st_, reply);
}

TEST_F(SqlMessages, CopyWithTheDropFlagKeepsOnlyErrors) {
  MSG1* reply = Reply("");
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_ERROR, 7, nullptr);
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_INFO, 8, nullptr);
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 9, nullptr);
  ASSERT_EQ(1, CopySQLMsg(&st_, &ctx_, &reply, 1));
  // Room for one message only: 224 + 136 = 360.
  EXPECT_EQ(224u + 136, reply->ulPart1Length);
  ASMemFree(&st_, reply);

  reply = Reply("");
  MSG1* before = reply;
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_WARNING, 9, nullptr);
  ASSERT_EQ(1, CopySQLMsg(&st_, &ctx_, &reply, 1));
  EXPECT_EQ(before, reply);  // nothing left to add: the reply stays as it was
  EXPECT_EQ(224u, reply->ulPart1Length);
  EXPECT_EQ(nullptr, reply_.messageList);
  ASMemFree(&st_, reply);
}

TEST_F(SqlMessages, CopyRefusesAReplyOfAnotherShape) {
  MSG1* reply = Reply("xyz");
  // Part 1 must be exactly the 224 bytes of CSF1 and SQLCA, as the messages are placed right
  // behind them.
  reply->ulPart1Length = 100;
  AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_ERROR, 7, nullptr);
  MSG1* before = reply;
  EXPECT_EQ(0, CopySQLMsg(&st_, &ctx_, &reply, 0));
  EXPECT_EQ(before, reply);
  EXPECT_EQ(12, st_.usGenRC);
  EXPECT_EQ(ZUK_VM_BAD_LENGTHS, st_.SpcRC);
  // Restored so that the next refusal comes from the total length alone.
  reply->ulPart1Length = ZUK_SQLMSG_REPLY_PART1;
  reply->ulTotalLength = 10000;  // beyond the reply's buffer
  EXPECT_EQ(0, CopySQLMsg(&st_, &ctx_, &reply, 0));
  // A refused copy leaves the message queued.
  EXPECT_EQ(1u, Listed().size());
  ASMemFree(&st_, reply);
}

TEST_F(SqlMessages, DeleteReleasesEveryMessageAndTheHead) {
  for (uint32_t n = 1; n <= 4; ++n) AllocSQLMsg(&st_, &ctx_, ZUK_SQLMSG_INFO, n, nullptr);
  // Four messages and the list head.
  EXPECT_EQ(5u, live_.size());
  EXPECT_EQ(1, DeleteSQLMsgs(&st_, &ctx_));
  EXPECT_TRUE(live_.empty());
  EXPECT_EQ(nullptr, reply_.messageList);
}

}  // namespace
