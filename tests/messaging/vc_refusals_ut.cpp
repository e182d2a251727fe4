// Argument refusals of the VC routines: a missing argument gives usGenRC 12, usFlags 1 and
// 0x6900NN (NN its position, the status counted as 1), result 0, and the module never sees
// the call. Among them the refusals that were answered with 1 or with a cleared status.
#include <functional>

#include "transport_support.h"

namespace {

// One row of the refusal table: the label shown when the row fails, the call with one argument
// spoiled, and the detail code it must leave. The calls are lambdas that capture the test's locals
// by reference, so a row may only run while that test's frame is alive. std::function gives these
// differing lambda types one common type, which lets them share an array.
struct Refusal {
  const char* what;
  std::function<int(StatusBlock*)> call;
  uint32_t spcRC;
};

// Adds nothing to the fixture. The tests use its registered service svc_ and its recorder rec_,
// which is reset after that registration, so call counts start from zero at the top of a test.
class VcRefusals : public ztest::RecordingTest {};

// Runs a table of calls that spoil one argument and keep the others acceptable, so the code in the
// status can only come from the spoiled one. Session 0 is not open here, which means the argument
// checks have to answer before any session is looked up.
TEST_F(VcRefusals, MissingArgumentsAreRefusedByPosition) {
  // The live handle, used by the rows that spoil a later argument. With a bad handle those rows
  // could end in the registry's refusal instead of the one expected.
  uint64_t* s = &svc_;
  // Two lengths, because the sends check the length before the data: VCPut with zero and a valid
  // buffer must give 0x690004, while VCPut with len (8) and a null buffer must give 0x690005.
  uint64_t sess = 0, len = 8, zero = 0, cnt = 0, kind = 0, opt = 0, num = 1, nsess = 0;
  // Leaves ZUK_VCEXT_EMPTY_OK unset; with that flag the zero-length VCExtPut row would be
  // accepted.
  uint64_t flags = 0;
  uint32_t ret = 0;
  char buf[8];
  int word = 1;
  // Stays null, since the VCMsgAlloc rows are refused before they could store a block. The
  // VCMsgFree row that passes its address therefore has nothing to release.
  void* data = nullptr;
  // The codes do not always follow the place in the parameter list. VCExtGet and VCExtPut take the
  // count as tenth argument but report it as 6, the number it has in VCGet and VCPut. VCTake
  // reports its last argument, the name, as 4 and the handing service before it as 5. No row omits
  // the kind variable of VCGet: that call reaches the module and fails afterwards, which the
  // VcRequests tests pin.
  const Refusal cases[] = {
      {"VCReg service", [&](StatusBlock* st) { return VCReg(st, nullptr, "KREC/r", &opt, &num, "CTABLE"); }, 0x690002},
      {"VCReg address", [&](StatusBlock* st) { return VCReg(st, &nsess, nullptr, &opt, &num, "CTABLE"); }, 0x690003},
      {"VCReg options", [&](StatusBlock* st) { return VCReg(st, &nsess, "KREC/r", nullptr, &num, "CTABLE"); }, 0x690004},
      {"VCReg sessions", [&](StatusBlock* st) { return VCReg(st, &nsess, "KREC/r", &opt, nullptr, "CTABLE"); }, 0x690005},
      {"VCReg table", [&](StatusBlock* st) { return VCReg(st, &nsess, "KREC/r", &opt, &num, nullptr); }, 0x690006},
      {"VCDeReg service", [&](StatusBlock* st) { return VCDeReg(st, nullptr); }, 0x690002},
      {"VCOpen service", [&](StatusBlock* st) { return VCOpen(st, nullptr, &sess, "K/x", &len, &opt); }, 0x690002},
      {"VCOpen session", [&](StatusBlock* st) { return VCOpen(st, s, nullptr, "K/x", &len, &opt); }, 0x690003},
      {"VCOpen target", [&](StatusBlock* st) { return VCOpen(st, s, &sess, nullptr, &len, &opt); }, 0x690004},
      {"VCOpen size", [&](StatusBlock* st) { return VCOpen(st, s, &sess, "K/x", nullptr, &opt); }, 0x690005},
      {"VCOpen options", [&](StatusBlock* st) { return VCOpen(st, s, &sess, "K/x", &len, nullptr); }, 0x690006},
      {"VCClose service", [&](StatusBlock* st) { return VCClose(st, nullptr, &sess); }, 0x690002},
      {"VCClose session", [&](StatusBlock* st) { return VCClose(st, s, nullptr); }, 0x690003},
      {"VCGet service", [&](StatusBlock* st) { return VCGet(st, nullptr, &sess, &len, buf, &cnt, &kind, nullptr, 0); }, 0x690002},
      {"VCGet session", [&](StatusBlock* st) { return VCGet(st, s, nullptr, &len, buf, &cnt, &kind, nullptr, 0); }, 0x690003},
      {"VCGet length", [&](StatusBlock* st) { return VCGet(st, s, &sess, nullptr, buf, &cnt, &kind, nullptr, 0); }, 0x690004},
      {"VCGet buffer", [&](StatusBlock* st) { return VCGet(st, s, &sess, &len, nullptr, &cnt, &kind, nullptr, 0); }, 0x690005},
      {"VCGet count", [&](StatusBlock* st) { return VCGet(st, s, &sess, &len, buf, nullptr, &kind, nullptr, 0); }, 0x690006},
      {"VCExtGet service", [&](StatusBlock* st) { return VCExtGet(st, nullptr, &sess, &len, buf, nullptr, 0, nullptr, nullptr, &cnt, &kind, nullptr, 0); }, 0x690002},
      {"VCExtGet length", [&](StatusBlock* st) { return VCExtGet(st, s, &sess, nullptr, buf, nullptr, 0, nullptr, nullptr, &cnt, &kind, nullptr, 0); }, 0x690004},
      {"VCExtGet count", [&](StatusBlock* st) { return VCExtGet(st, s, &sess, &len, buf, nullptr, 0, nullptr, nullptr, nullptr, &kind, nullptr, 0); }, 0x690006},
      {"VCGetAny service", [&](StatusBlock* st) { return VCGetAny(st, nullptr, &sess, &len, buf, &cnt, &kind, nullptr, 0); }, 0x690002},
      {"VCGetAny session", [&](StatusBlock* st) { return VCGetAny(st, s, nullptr, &len, buf, &cnt, &kind, nullptr, 0); }, 0x690003},
      {"VCGetAny length", [&](StatusBlock* st) { return VCGetAny(st, s, &sess, nullptr, buf, &cnt, &kind, nullptr, 0); }, 0x690004},
      {"VCGetAny buffer", [&](StatusBlock* st) { return VCGetAny(st, s, &sess, &len, nullptr, &cnt, &kind, nullptr, 0); }, 0x690005},
      {"VCGetAny count", [&](StatusBlock* st) { return VCGetAny(st, s, &sess, &len, buf, nullptr, &kind, nullptr, 0); }, 0x690006},
      {"VCPut service", [&](StatusBlock* st) { return VCPut(st, nullptr, &sess, &len, buf, &cnt); }, 0x690002},
      {"VCPut session (was a cleared status)", [&](StatusBlock* st) { return VCPut(st, s, nullptr, &len, buf, &cnt); }, 0x690003},
      {"VCPut length", [&](StatusBlock* st) { return VCPut(st, s, &sess, nullptr, buf, &cnt); }, 0x690004},
      {"VCPut zero length", [&](StatusBlock* st) { return VCPut(st, s, &sess, &zero, buf, &cnt); }, 0x690004},
      {"VCPut data missing for a length", [&](StatusBlock* st) { return VCPut(st, s, &sess, &len, nullptr, &cnt); }, 0x690005},
      {"VCPut count", [&](StatusBlock* st) { return VCPut(st, s, &sess, &len, buf, nullptr); }, 0x690006},
      {"VCPut1 length", [&](StatusBlock* st) { return VCPut1(st, s, &sess, nullptr, buf, &cnt); }, 0x690004},
      {"VCPut1 data", [&](StatusBlock* st) { return VCPut1(st, s, &sess, &len, nullptr, &cnt); }, 0x690005},
      {"VCExtPut session (was a cleared status)", [&](StatusBlock* st) { return VCExtPut(st, s, nullptr, &len, buf, nullptr, 0, &flags, nullptr, &cnt); }, 0x690003},
      {"VCExtPut zero length", [&](StatusBlock* st) { return VCExtPut(st, s, &sess, &zero, buf, nullptr, 0, &flags, nullptr, &cnt); }, 0x690004},
      {"VCExtPut data", [&](StatusBlock* st) { return VCExtPut(st, s, &sess, &len, nullptr, nullptr, 0, &flags, nullptr, &cnt); }, 0x690005},
      {"VCExtPut count", [&](StatusBlock* st) { return VCExtPut(st, s, &sess, &len, buf, nullptr, 0, &flags, nullptr, nullptr); }, 0x690006},
      {"VCAccept service (was result 1)", [&](StatusBlock* st) { return VCAccept(st, nullptr, &sess, &nsess); }, 0x690002},
      {"VCAccept session (was result 1)", [&](StatusBlock* st) { return VCAccept(st, s, nullptr, &nsess); }, 0x690003},
      {"VCAccept new session (was result 1)", [&](StatusBlock* st) { return VCAccept(st, s, &sess, nullptr); }, 0x690004},
      {"VCTake service (was result 1)", [&](StatusBlock* st) { return VCTake(st, nullptr, &nsess, s, "n"); }, 0x690002},
      {"VCTake new session (was result 1)", [&](StatusBlock* st) { return VCTake(st, s, nullptr, s, "n"); }, 0x690003},
      {"VCTake name (was result 1)", [&](StatusBlock* st) { return VCTake(st, s, &nsess, s, nullptr); }, 0x690004},
      {"VCTake handing service (was result 1)", [&](StatusBlock* st) { return VCTake(st, s, &nsess, nullptr, "n"); }, 0x690005},
      {"VCGive service", [&](StatusBlock* st) { return VCGive(st, nullptr, &sess); }, 0x690002},
      {"VCGive session", [&](StatusBlock* st) { return VCGive(st, s, nullptr); }, 0x690003},
      {"VCInfo service", [&](StatusBlock* st) { return VCInfo(st, nullptr, &sess, 1, buf, 8, &ret); }, 0x690002},
      {"VCInfo session", [&](StatusBlock* st) { return VCInfo(st, s, nullptr, 1, buf, 8, &ret); }, 0x690003},
      {"VCInfo output", [&](StatusBlock* st) { return VCInfo(st, s, &sess, 1, nullptr, 8, &ret); }, 0x690005},
      {"VCInfo returned length", [&](StatusBlock* st) { return VCInfo(st, s, &sess, 1, buf, 8, nullptr); }, 0x690007},
      {"VCClean master", [&](StatusBlock* st) { return VCClean(st, nullptr, s); }, 0x690002},
      {"VCClean service", [&](StatusBlock* st) { return VCClean(st, s, nullptr); }, 0x690003},
      {"VCMsgAlloc service", [&](StatusBlock* st) { return VCMsgAlloc(st, nullptr, &data, 10, &word); }, 0x690002},
      {"VCMsgAlloc data", [&](StatusBlock* st) { return VCMsgAlloc(st, s, nullptr, 10, &word); }, 0x690003},
      {"VCMsgAlloc word", [&](StatusBlock* st) { return VCMsgAlloc(st, s, &data, 10, nullptr); }, 0x690005},
      {"VCMsgFree data", [&](StatusBlock* st) { return VCMsgFree(st, nullptr, 0, &word); }, 0x690002},
      {"VCMsgFree word", [&](StatusBlock* st) { return VCMsgFree(st, &data, 0, nullptr); }, 0x690004},
  };
  // The rows share their locals and run in table order. The checks are EXPECTs, so one failing row
  // does not hide the ones after it.
  for (const auto& c : cases) {
    // Rows fail at the same source lines, so the label is what tells them apart, also for failures
    // reported inside expectRefused.
    SCOPED_TRACE(c.what);
    StatusBlock st;
    // Fills the status with a value that no row expects. A field the routine forgets to write
    // keeps its 99 and fails, whereas a zeroed block would let a missing write of the detail words
    // pass.
    ZukStatusSet(&st, 99, 99, 99, 99, 99);
    EXPECT_EQ(0, c.call(&st));
    ztest::expectRefused(st, c.spcRC);
    // expectRefused looks at the first detail word only, so the second is checked here.
    EXPECT_EQ(0u, st.ulData[1]);
  }
  // Code 1 is the request made by registering. It counts 0 although the fixture registered svc_,
  // because the recorder was reset after that. The counts are read once after the whole table, so
  // a failure names the request code but not the row.
  for (uint64_t code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 18})
    EXPECT_EQ(0, rec_->calls(code)) << code;  // no module saw any of them
}

// Both sends are identical except for the flags word: length 0 and no data, on an open session.
// The flag alone therefore decides between acceptance and refusal.
TEST_F(VcRefusals, ExtendedSendOfNothingNeedsItsFlag) {
  uint64_t session = open(), zero = 0, sent = 0, flags = ZUK_VCEXT_EMPTY_OK;
  // With the flag set, the null data pointer is accepted too, since there are no bytes to read.
  EXPECT_EQ(1, VCExtPut(&st_, &svc_, &session, &zero, nullptr, nullptr, 0, &flags, nullptr, &sent));
  flags = 0;
  EXPECT_EQ(0, VCExtPut(&st_, &svc_, &session, &zero, nullptr, nullptr, 0, &flags, nullptr, &sent));
  // Refused for the length (4) and not for the data (5), although both are empty: the length is
  // checked first.
  ztest::expectRefused(st_, 0x690004);
  // The refused send left the session open, so closing it still succeeds.
  ASSERT_EQ(1, VCClose(&st_, &svc_, &session));
}

// Here the pointers are present and the handle values are wrong. The argument check passes, and
// the failure comes from looking the handle up, with a reason of its own instead of a position
// code.
TEST_F(VcRefusals, UnknownHandlesFailWithTheRegistrysReason) {
  uint64_t bogus = ZUK_SRV_NO_MATCH, session = 0, length = 4, sent = 0;
  // Length, data and count are all valid, so nothing but the handle can be the cause.
  EXPECT_EQ(0, VCPut(&st_, &bogus, &session, &length, "abcd", &sent));
  ztest::expectRefused(st_, ZUK_VC_BAD_SERVICE);
  // A handle of value 0 is treated like any other unknown one. It differs from a null pointer to
  // the handle, which gives 0x690002.
  uint64_t zero = 0, size = 1, options = 0;
  EXPECT_EQ(0, VCOpen(&st_, &zero, &session, "K/x", &size, &options));
  ztest::expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0, VCClose(&st_, &bogus, &session));
  ztest::expectRefused(st_, ZUK_VC_BAD_SERVICE);
  EXPECT_EQ(0u, session);  // cleared whatever the outcome
}

}  // namespace
