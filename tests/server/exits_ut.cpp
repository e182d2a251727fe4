// The apply module loader, the AVA exit and the security exit against real exit modules
// loaded by name (tests/server/modules), with the recording log task receiving the log
// records of refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log_task_fixture.h"
#include "zuk_exits.h"
#include "zuk_servicedef.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace {

// A function exported by a test module, found by name.
template <typename F>
F ModuleFunction(const char* module, const char* name) {
  // Returns null both when the module cannot be loaded and when the name is not found, so callers
  // check the pointer before using it. The functions found this way read what the exit recorded,
  // which works only if the code under test uses the same loaded copy of the module.
  uint64_t handle = 0;
  if (!fpLoadModule(&handle, module)) return nullptr;
  void* entry = nullptr;
  fpMapEntryPoint(handle, 0, name, &entry);
  return reinterpret_cast<F>(entry);  // the handle stays open: the module stays loaded
}

// ---- Apply modules ------------------------------------------------------------------------

class ApplyLoader : public ztest::LogTaskTest {
 protected:
  void SetUp() override {
    ztest::LogTaskTest::SetUp();
    const char* path = getenv("ZUK_MODULE_PATH");
    // An unset variable and an empty one are both kept as an empty string, and RestorePath turns
    // either into an unset variable.
    savedPath_ = path != nullptr ? path : "";
    def_.traceLevel = 0;
    task_ = OwnElement(&def_);
    std::strcpy(target_.name, "TARGET1");
    // An arbitrary number that the tests look for in ulData[0], to see that the status names the
    // right target.
    target_.identifier = 77;
    context_.target = &target_;
  }
  void TearDown() override {
    // The module is freed only when the vector still holds one. A test that frees it itself must
    // therefore empty the vector, or it would be freed twice.
    if (vector_.module != 0) fpFreeModule(vector_.module);
    RestorePath();
    ztest::LogTaskTest::TearDown();
  }
  void RestorePath() {
    if (savedPath_.empty()) {
      unsetenv("ZUK_MODULE_PATH");
    } else {
      setenv("ZUK_MODULE_PATH", savedPath_.c_str(), 1);
    }
  }
  std::string savedPath_;
  // The vector is kept between calls on purpose: the loader looks at it to decide whether there is
  // anything to load.
  int Load(uint32_t type) {
    target_.targetType = type;
    return VHLoadApply(&status_, task_, &context_, &vector_);
  }
  // Checks the entries as well as the handle, because an address left from a module that is no
  // longer loaded would crash its caller.
  bool VectorEmpty() const {
    if (vector_.module != 0) return false;
    for (void* e : vector_.entry) {
      if (e != nullptr) return false;
    }
    return true;
  }
  ServiceDefinition def_{};
  TSK* task_ = nullptr;
  ApplyTargetDefinition target_{};
  ApplyContext context_{};
  ApplyExitVector vector_{};
  StatusBlock status_{};
};

TEST_F(ApplyLoader, EveryEntryOfTheHierarchicalModuleByNameAndASecondLoadReturnsAtOnce) {
  ASSERT_EQ(1, Load(ZUK_APPLY_TARGET_HRB)) << std::hex << status_.SpcRC;
  ASSERT_NE(0u, vector_.module);
  // Slots count from 1 and the array from 0, so slot 16 is entry[15]. Each name is looked up again
  // separately, which would catch two entries stored in each other's place.
  for (uint32_t slot = 1; slot <= ZUK_APPLY_ENTRIES; ++slot) {
    void* byName = nullptr;
    ASSERT_EQ(1, fpMapEntryPoint(vector_.module, 0, ZukApplyEntryName(slot), &byName));
    EXPECT_EQ(byName, vector_.entry[slot - 1]) << ZukApplyEntryName(slot);
  }
  EXPECT_STREQ("ApplyInit", ZukApplyEntryName(1));
  EXPECT_STREQ("ApplyFilterRestart", ZukApplyEntryName(16));
  uint64_t first = vector_.module;
  EXPECT_EQ(1, Load(ZUK_APPLY_TARGET_HRB));
  EXPECT_EQ(first, vector_.module) << "a loaded vector is not loaded again";
}

TEST_F(ApplyLoader, FenkTargetsNeedNoFilterRestartHierarchicalOnesDo) {
  ASSERT_EQ(1, Load(ZUK_APPLY_TARGET_FENK)) << std::hex << status_.SpcRC;
  EXPECT_EQ(nullptr, vector_.entry[15]) << "slot 16 stays null for FENK targets";
  EXPECT_NE(nullptr, vector_.entry[14]);
  fpFreeModule(vector_.module);
  // Emptied by hand, since a vector with a module handle makes the next load return at once and
  // the HRB case below would not be tried.
  vector_ = ApplyExitVector{};

  // The same kind of module, without ApplyFilterRestart, found first on the module path.
  std::string path = std::string(ZUK_EXIT_MODULE_DIR "/hrb-nofilter");
  // The saved path follows the new directory, so only the module found there is replaced and other
  // modules can still be found.
  if (!savedPath_.empty()) path += ":" + savedPath_;
  setenv("ZUK_MODULE_PATH", path.c_str(), 1);
  EXPECT_EQ(0, Load(ZUK_APPLY_TARGET_HRB));
  EXPECT_EQ(ZUK_APPLY_NO_ENTRY, status_.SpcRC);
  EXPECT_EQ(12, status_.usGenRC);
  EXPECT_EQ(0x9004, status_.usFlags);
  EXPECT_EQ(77u, status_.ulData[0]);
  // The number of the slot that could not be filled, counted from 1: ApplyFilterRestart is the
  // last of the 16.
  EXPECT_EQ(16u, status_.ulData[1]);
  EXPECT_TRUE(VectorEmpty()) << "a failed load leaves no module and no entry behind";
  ztest::RecordView event = OneRecord();
  EXPECT_EQ("EVTM", event.eye());
  EXPECT_NE(std::string::npos, event.data().find("ApplyFilterRestart"));
  // The next call loads again rather than trusting the emptied vector.
  RestorePath();
  // This works only because the failed load left the handle at 0. TearDown frees the module that
  // is loaded here.
  EXPECT_EQ(1, Load(ZUK_APPLY_TARGET_HRB));
}

TEST_F(ApplyLoader, UnknownTypesFailWithTheirEvent) {
  // Neither 5 nor the 4 tried below is a known target type. The failure comes before any module
  // stays in the vector, and the log record names the target.
  EXPECT_EQ(0, Load(5));
  EXPECT_EQ(ZUK_APPLY_UNKNOWN_TARGET, status_.SpcRC);
  EXPECT_EQ(77u, status_.ulData[0]);
  EXPECT_NE(std::string::npos, OneRecord().data().find("TARGET1"));
  EXPECT_TRUE(VectorEmpty());

  // A task without a service definition traces nothing: the event is gated off.
  task_->serviceDef = nullptr;
  // The status is the same as with a service definition; only the log record is missing. Refusing
  // and logging are separate steps.
  EXPECT_EQ(0, Load(4));
  EXPECT_EQ(ZUK_APPLY_UNKNOWN_TARGET, status_.SpcRC);
  ExpectNothingSent();
}

// ---- The AVA exit -------------------------------------------------------------------------

struct AvaxCall {
  // One call as the test module recorded it. The layout has to agree with the module's own,
  // because the function that returns it is found by name and cast without any check of the type.
  uint8_t list[88];
  char text[128];
};
using AvaxReset = void (*)(int32_t, uint64_t);
using AvaxCount = int32_t (*)();
using AvaxCallAt = const AvaxCall* (*)(int32_t);

class AvaExit : public ztest::LogTaskTest {
 protected:
  void SetUp() override {
    ztest::LogTaskTest::SetUp();
    reset_ = ModuleFunction<AvaxReset>("ZUKAVAX", "ZukAvaxReset");
    count_ = ModuleFunction<AvaxCount>("ZUKAVAX", "ZukAvaxCount");
    at_ = ModuleFunction<AvaxCallAt>("ZUKAVAX", "ZukAvaxCallAt");
    // The test cannot go on without these: a null pointer here means that the module or one of its
    // functions was not found.
    ASSERT_TRUE(reset_ && count_ && at_);
    usTraceLevel = 0;  // the fixture puts it back
    // The first value is what the exit will return, where 0 accepts the call; the second is the
    // answer it gives to SQL events.
    reset_(0, 0x1122334455667788ull);
    // A copy with its own address, which the block stores as a pointer. It must live as long as
    // the block does.
    identity_ = me_;
  }
  // Gives the parameter list of the latest call, copied out of the module's raw bytes. It comes
  // back all zero when the module has no such call.
  AXPL Last() {
    AXPL l{};
    const AvaxCall* c = at_(count_() - 1);
    if (c != nullptr) std::memcpy(&l, c->list, sizeof l);
    return l;
  }
  // Reads the characters that the module copied during the call, since the list itself holds only
  // a pointer to the text.
  std::string LastText() {
    const AvaxCall* c = at_(count_() - 1);
    return c != nullptr ? c->text : "";
  }
  AvaxReset reset_ = nullptr;
  AvaxCount count_ = nullptr;
  AvaxCallAt at_ = nullptr;
  GTID identity_{};
  StatusBlock s_{};
};

TEST_F(AvaExit, NoneMeansNoExitAndNullBlocksPassEveryEvent) {
  AXPE* block = nullptr;
  EXPECT_EQ(1, VHAVACreate(&s_, &block, "NONE", "USER", &identity_));
  EXPECT_EQ(nullptr, block);
  uint64_t result = 0;
  EXPECT_EQ(1, VHAVAUser(&s_, nullptr, 1, "U", "t"));
  EXPECT_EQ(1, VHAVATCB(&s_, nullptr, 1, nullptr, nullptr));
  EXPECT_EQ(1, VHAVASQL(&s_, nullptr, 1, 2, &result, 3, 4));
  EXPECT_EQ(1, VHAVAMachine(&s_, nullptr, 1, 2));
  EXPECT_EQ(1, VHAVAAudit(&s_, nullptr, 1, "a"));
  EXPECT_EQ(1, VHAVATerminate(&s_, nullptr));
  // Every event above was passed by the library alone: the module is loaded by the fixture but was
  // not called once.
  EXPECT_EQ(0, count_());
}

TEST_F(AvaExit, CreateEventsAndTerminateHandTheExitEveryField) {
  // Taken before the block exists, so that the comparison after termination shows whether all of
  // its storage came back.
  const uint64_t freeBefore = ASGetFreeMemory(&s_);
  AXPE* block = nullptr;
  // The value is split at the comma: ZUKAVAX is the module and OPT1=A, 6 characters, is the text
  // for the exit. The user id is cut to 8 characters, so LONGUSERID arrives as LONGUSER.
  ASSERT_EQ(1, VHAVACreate(&s_, &block, "ZUKAVAX,OPT1=A", "LONGUSERID", &identity_));
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(0, std::memcmp(block->eye, "AXPE", 4));
  EXPECT_STREQ("ZUKAVAX", std::string(block->module, 8).c_str());
  EXPECT_EQ(&identity_, block->identity);
  AXPL init = Last();
  EXPECT_EQ(0, std::memcmp(init.eye, "AXPL", 4));
  EXPECT_EQ(ZUK_AXPL_INITIALISE, init.function);
  EXPECT_EQ(0u, init.eventCode);
  EXPECT_EQ("LONGUSER", std::string(init.userId, 8));
  EXPECT_EQ(6u, init.textLength);
  EXPECT_EQ("OPT1=A", LastText());
  EXPECT_EQ(nullptr, init.work) << "the work pointer is zero when the exit first sees it";

  // One row per event export: what the exit saw.
  int marker = 0;
  uint64_t result = 0;
  // A table of plain function pointers lets every export run through the same checks. Each call
  // has the same signature and ignores the parameters it does not need.
  struct Row {
    const char* name;
    int (*call)(StatusBlock*, AXPE*, void*, uint64_t*);
    uint32_t code, arg1, arg2;
    const char* user;
    bool pointer;
    const char* text;
    uint32_t textLength, third;
  };
  // The order of the rows matters, because the block's parameter list is reused from call to call.
  // The user stays LONGUSER until the second row sets BOB, and the 41 from the SQL row is still
  // there in the rows after it. A null user in the last row blanks the field.
  const Row rows[] = {
      {"TCB", [](StatusBlock* s, AXPE* b, void* p, uint64_t*) { return VHAVATCB(s, b, 11, p, "task"); },
       1, 11, 0, "LONGUSER", true, "task", 4, 0},
      {"User", [](StatusBlock* s, AXPE* b, void*, uint64_t*) { return VHAVAUser(s, b, 12, "BOB", "who"); },
       2, 12, 0, "BOB     ", false, "who", 3, 0},
      {"SQL", [](StatusBlock* s, AXPE* b, void*, uint64_t* r) { return VHAVASQL(s, b, 13, 2, r, 40, 41); },
       3, 13, 2, "BOB     ", false, nullptr, 40, 41},
      {"Machine", [](StatusBlock* s, AXPE* b, void*, uint64_t*) { return VHAVAMachine(s, b, 14, 15); },
       4, 14, 15, "BOB     ", false, nullptr, 0, 41},
      {"Audit", [](StatusBlock* s, AXPE* b, void*, uint64_t*) { return VHAVAAudit(s, b, 16, ""); },
       5, 16, 0, "BOB     ", false, nullptr, 0, 41},
      {"UserNoText", [](StatusBlock* s, AXPE* b, void*, uint64_t*) { return VHAVAUser(s, b, 17, nullptr, nullptr); },
       2, 17, 0, "        ", false, nullptr, 0, 41},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(1, r.call(&s_, block, &marker, &result));
    AXPL l = Last();
    EXPECT_EQ(ZUK_AXPL_EVENT, l.function);
    EXPECT_EQ(r.code, l.eventCode);
    EXPECT_EQ(r.arg1, l.argument1);
    EXPECT_EQ(r.arg2, l.argument2);
    EXPECT_EQ(r.user, std::string(l.userId, 8));
    // Only the task event hands over a pointer. For the other rows null is expected, so the marker
    // from the first row must not linger in the list.
    EXPECT_EQ(r.pointer ? static_cast<void*>(&marker) : nullptr, l.pointer);
    // For SQL the text field carries the address of the result, not characters, and the 40 and 41
    // arrive as text length and third number.
    if (r.code == ZUK_AXPL_EVENT_SQL) {
      EXPECT_EQ(static_cast<const void*>(&result), l.text);
    } else if (r.text == nullptr) {
      EXPECT_EQ(nullptr, l.text);
    } else {
      EXPECT_EQ(r.text, LastText());
    }
    EXPECT_EQ(r.textLength, l.textLength);
    EXPECT_EQ(r.third, l.thirdNumber);
  }
  EXPECT_EQ(0x1122334455667788ull, result) << "the SQL answer from the exit's work block";
  result = 5;
  ASSERT_EQ(1, VHAVASQL(&s_, block, 13, 1, &result, 0, 0));
  // Only the call with argument 2 equal to 2 stored an answer; with 1, the caller's 5 must be left
  // as it was.
  EXPECT_EQ(5u, result) << "argument 2 of 1 takes no answer";

  EXPECT_EQ(1, VHAVATerminate(&s_, block));
  EXPECT_EQ(ZUK_AXPL_TERMINATE, Last().function);
  EXPECT_EQ(freeBefore, ASGetFreeMemory(&s_)) << "the block went back to the pool";
}

TEST_F(AvaExit, RefusalsSetTheExitsCodeAndLogTheBlock) {
  AXPE* block = nullptr;
  ASSERT_EQ(1, VHAVACreate(&s_, &block, "ZUKAVAX", nullptr, &identity_));
  EXPECT_EQ(0u, Last().textLength);
  // From here on the exit refuses each call with 0x1234, the termination at the end included.
  reset_(0x1234, 0);
  EXPECT_EQ(0, VHAVAMachine(&s_, block, 1, 2));
  EXPECT_EQ(12, s_.usGenRC);
  EXPECT_EQ(0x7FFF, s_.usFlags);
  EXPECT_EQ(0x1234u, s_.SpcRC);
  ztest::RecordView r = OneRecord();
  EXPECT_EQ("VHAVAMachine", r.Field(108, 64));
  EXPECT_EQ("AAVCUXAV", r.Field(44, 64));
  // The record holds the whole AXPE block, so its data begins with the block's own eye catcher.
  ASSERT_EQ(sizeof(AXPE), r.dataLength());
  EXPECT_EQ("AXPE", r.data().substr(0, 4));
  EXPECT_EQ(identity_.task, r.At<uint64_t>(16));

  // A task event needs its text: refused before the exit is called.
  int calls = count_();
  // The unchanged call count proves that the check comes before the exit: SpcRC is
  // ZUK_EXIT_NO_TEXT, not the 0x1234 the exit would have given.
  EXPECT_EQ(0, VHAVATCB(&s_, block, 1, nullptr, nullptr));
  EXPECT_EQ(ZUK_EXIT_NO_TEXT, s_.SpcRC);
  EXPECT_EQ(calls, count_());

  EXPECT_EQ(0, VHAVATerminate(&s_, block)) << "the exit refused the termination too";
  EXPECT_EQ(0x1234u, s_.SpcRC);
}

TEST_F(AvaExit, CreateFailuresLeaveNothingLoadedOrAllocated) {
  const uint64_t freeBefore = ASGetFreeMemory(&s_);
  struct Row {
    const char* value;
    uint32_t spcrc;
  };
  // The length is checked first: NINECHARS has 9 characters and ../ZUKAVAX has 10, over the limit
  // of 8. ZUK/AVAX has exactly 8, so it passes that check and fails at loading. Lower case is not
  // folded, and ZUKSECX is a real module but not an AVA exit.
  const Row rows[] = {
      {"NINECHARS,X", ZUK_EXIT_NAME_TOO_LONG}, {"../ZUKAVAX", ZUK_EXIT_NAME_TOO_LONG},
      {"zukavax", ZUK_EXIT_NOT_LOADED},        {"ZUK/AVAX", ZUK_EXIT_NOT_LOADED},
      {"NOSUCHEX", ZUK_EXIT_NOT_LOADED},       {"ZUKSECX", ZUK_EXIT_NOT_LOADED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    // Set to null for each row, so the check after the call would notice a block stored by a
    // create that failed.
    AXPE* block = nullptr;
    EXPECT_EQ(0, VHAVACreate(&s_, &block, r.value, "U", &identity_));
    EXPECT_EQ(r.spcrc, s_.SpcRC);
    EXPECT_EQ(12, s_.usGenRC);
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(std::string(r.value), OneRecord().data()) << "the value is logged";
  }
  EXPECT_EQ(0, count_()) << "no exit was called";
  // Unlike the rows above, the module now loads and is called, but it refuses its initialisation
  // with 8. The create must undo everything it had done by then.
  reset_(8, 0);
  AXPE* block = nullptr;
  EXPECT_EQ(0, VHAVACreate(&s_, &block, "ZUKAVAX", "U", &identity_));
  EXPECT_EQ(8u, s_.SpcRC) << "the exit's own refusal of its initialisation";
  EXPECT_EQ(nullptr, block);
  EXPECT_EQ(freeBefore, ASGetFreeMemory(&s_));
}

// ---- The security exit --------------------------------------------------------------------

struct SecxCall {
  // The size is that of the list inside a KWTE: 208 bytes for the whole block less the 32 in front
  // of the list.
  uint8_t list[176];
  char userId[8];
  char name[32];
  char text[1024];
  // The caller's pointer is recorded next to the copied text, because for one request code it is
  // the address itself that matters.
  const char* textPointer;
};
using SecxReset = void (*)(int32_t);
using SecxCount = int32_t (*)();
using SecxCallAt = const SecxCall* (*)(int32_t);

class SecurityExit : public ztest::LogTaskTest {
 protected:
  void SetUp() override {
    ztest::LogTaskTest::SetUp();
    reset_ = ModuleFunction<SecxReset>("ZUKSECX", "ZukSecxReset");
    count_ = ModuleFunction<SecxCount>("ZUKSECX", "ZukSecxCount");
    at_ = ModuleFunction<SecxCallAt>("ZUKSECX", "ZukSecxCallAt");
    ASSERT_TRUE(reset_ && count_ && at_);
    usTraceLevel = 0;
    reset_(0);
    // Here a blank separates the module name from its parameters; a comma does so in other tests.
    ASSERT_EQ(1, SAKWTCreate(&s_, &block_, "ZUKSECX PARMS", "CREATOR", "NAME", &me_, words_));
    ASSERT_NE(nullptr, block_);
  }
  // Points into the module's own record, so the result is null before the first call and has to be
  // read before the module is reset.
  const SecxCall* Last() { return at_(count_() - 1); }
  SecxReset reset_ = nullptr;
  SecxCount count_ = nullptr;
  SecxCallAt at_ = nullptr;
  uint64_t words_[2] = {0xAAAA, 0xBBBB};
  KWTE* block_ = nullptr;
  StatusBlock s_{};
};

TEST_F(SecurityExit, TheBlockAsCreated) {
  EXPECT_EQ(0, std::memcmp(block_->eye, "KWTE", 4));
  EXPECT_EQ("ZUKSECX", std::string(block_->exitName));
  EXPECT_EQ(&me_, block_->identity);
  EXPECT_NE(nullptr, block_->exit);
  EXPECT_EQ(0, std::memcmp(block_->list.eye, "KWT2", 4));
  EXPECT_STREQ("PARMS", block_->list.text);
  EXPECT_EQ(ZUK_KWT_CREATED, block_->list.callCode);
  EXPECT_EQ("        ", std::string(block_->list.blanks, 8));
  // The block copies the two words and points its list at the copy, so the caller's array need not
  // outlive the create.
  EXPECT_EQ(block_->list.words, block_->list.callerWords);
  EXPECT_EQ(0xAAAAu, block_->list.words[0]);
  EXPECT_EQ(0xBBBBu, block_->list.words[1]);
  EXPECT_EQ(0, count_()) << "creating does not call the exit";
}

TEST_F(SecurityExit, RequestTextsByFunctionCode) {
  const std::string longText = "ABCDEFGHIJ KLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz-+*/=";
  struct Row {
    uint32_t code;
    std::string text;
    std::string seen;  // up to the buffer's first NUL
  };
  // One less than the text buffer of 1024, whose last byte stays zero.
  const std::string blanks(1023, ' ');
  // Fills a text with blanks up to 1023 characters; it must not be given a longer one.
  auto padded = [&](const std::string& s) { return s + blanks.substr(s.size()); };
  // The code decides how much of the text is used: 8 characters for 1, 32 for 6, 64 for 9 and 44
  // for 2. With code 8 the text ends at its first blank, so ABC DEF becomes ABC. Code 13 takes the
  // text whole and without padding, cut only at 1023 characters.
  const Row rows[] = {
      {1, "ABCDEFGHIJ", padded("ABCDEFGH")},
      {8, "ABC DEF", padded("ABC")},
      {6, std::string(40, 'x'), padded(std::string(32, 'x'))},
      {9, std::string(70, 'y'), padded(std::string(64, 'y'))},
      {14, "Z", padded("Z")},
      {13, "WHOLE TEXT, BLANKS INCLUDED ", "WHOLE TEXT, BLANKS INCLUDED "},
      {13, std::string(2000, 'w'), std::string(1023, 'w')},
      {2, std::string(50, 'q'), padded(std::string(44, 'q'))},
      {3, "", blanks},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    ASSERT_EQ(1, SAKWTValidate(&s_, block_, r.code, "TENCHARSID", "OBJ", r.text.c_str()));
    const SecxCall* c = Last();
    // The length is bounded by the array, so a text that filled it without a zero could not be
    // read past its end.
    EXPECT_EQ(r.seen, std::string(c->text, strnlen(c->text, sizeof c->text)));
    EXPECT_EQ("TENCHARS", std::string(c->userId, 8));
    // The name is filled up with zeros to 32 bytes, while the user id is cut to 8 characters and
    // becomes blanks when it is null.
    EXPECT_EQ(std::string("OBJ") + std::string(29, '\0'), std::string(c->name, 32));
    uint32_t code = 0;
    // The list is kept as plain bytes, so fields are copied out by offset: the request code at 16,
    // the call code at 48 and the pointer to the words at 72.
    std::memcpy(&code, c->list + 16, 4);
    EXPECT_EQ(r.code, code);
    uint16_t call = 0;
    std::memcpy(&call, c->list + 48, 2);
    EXPECT_EQ(ZUK_KWT_VALIDATE, call);
  }
  const char* own = "CALLER'S OWN TEXT";
  ASSERT_EQ(1, SAKWTValidate(&s_, block_, 5, nullptr, nullptr, own));
  // The address is compared, not the characters: this text is neither copied into the buffer nor
  // padded.
  EXPECT_EQ(own, Last()->textPointer) << "code 5 hands the caller's pointer";
  EXPECT_EQ("        ", std::string(Last()->userId, 8));
  const uint64_t* words = nullptr;
  std::memcpy(&words, Last()->list + 72, sizeof words);
  // The recorded list still points into the block, which is alive here, so the words can be read
  // through it.
  ASSERT_NE(nullptr, words);
  EXPECT_EQ(0xAAAAu, words[0]);
}

TEST_F(SecurityExit, RefusalsAndBlocksWithoutAnExitFunction) {
  reset_(0x99);
  EXPECT_EQ(0, SAKWTValidate(&s_, block_, 1, "U", "N", "SECRETNAME"));
  EXPECT_EQ(12, s_.usGenRC);
  EXPECT_EQ(0x99u, s_.SpcRC);
  ztest::RecordView r = OneRecord();
  EXPECT_EQ("SAKWTValidate", r.Field(108, 64));
  EXPECT_EQ("MSLCKWTV", r.Field(44, 64));
  // The record shows the text as the exit was given it, not as the caller passed it: SECRETNAME
  // cut to 8 characters and padded with 1015 blanks to 1023.
  EXPECT_EQ("SECRETNA" + std::string(1015, ' '), r.data());

  // No exit configured allows everything; a block that lost its exit refuses.
  EXPECT_EQ(1, SAKWTValidate(&s_, nullptr, 1, "U", "N", "T"));
  // SpcRC still held 0x99 from the refusal, so the 0 shows that an allowed request clears it.
  EXPECT_EQ(0u, s_.SpcRC);
  ZukSecurityExit saved = block_->exit;
  block_->exit = nullptr;
  // A null block and a block with a null exit must not be treated alike: the first means that no
  // exit was configured, the second that checking was wanted but cannot be done.
  EXPECT_EQ(0, SAKWTValidate(&s_, block_, 1, "U", "N", "T"));
  EXPECT_EQ(ZUK_EXIT_NOT_LOADED, s_.SpcRC);
  EXPECT_EQ(12, s_.usGenRC);
  block_->exit = saved;

  // The termination succeeds although the module is still set to answer 0x99. The block is read
  // right after it, so it must not be released by this call.
  EXPECT_EQ(1, SAKWTTerminate(&s_, block_));
  EXPECT_EQ(ZUK_KWT_TERMINATED, block_->list.callCode);
  // A value other than 0 is put in first, since otherwise the check could not tell a cleared code
  // from an untouched one.
  s_.SpcRC = 7;
  EXPECT_EQ(1, SAKWTTerminate(&s_, nullptr));
  EXPECT_EQ(0u, s_.SpcRC);
}

TEST_F(SecurityExit, CreateFailsClosed) {
  // The fixture has already created its own block by now, so the comparison covers only the
  // attempts in this test.
  const uint64_t freeBefore = ASGetFreeMemory(&s_);
  struct Row {
    const char* value;
    uint32_t spcrc;
  };
  const Row rows[] = {{"TOOLONGNAME", ZUK_EXIT_NAME_TOO_LONG},
                      {"NOSUCHEX,P", ZUK_EXIT_NOT_LOADED},
                      {"ZUKAVAX", ZUK_EXIT_NOT_LOADED},  // loads, but has no entry of its name
                      {"..", ZUK_EXIT_NOT_LOADED},
                      {"", ZUK_EXIT_NOT_LOADED}};
  // Each value has to fail with a null block and exactly one log record carrying the value as it
  // was given.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    KWTE* k = nullptr;
    EXPECT_EQ(0, SAKWTCreate(&s_, &k, r.value, "U", "N", &me_, nullptr));
    EXPECT_EQ(r.spcrc, s_.SpcRC);
    EXPECT_EQ(nullptr, k);
    EXPECT_EQ(std::string(r.value), OneRecord().data());
  }
  EXPECT_EQ(freeBefore, ASGetFreeMemory(&s_)) << "nothing left allocated";
  // A null start value could not show whether null had been stored, so a pointer that is never
  // followed marks the variable as untouched.
  KWTE* none = reinterpret_cast<KWTE*>(1);
  // NONE is recognised by the part before the comma, and what follows it is ignored. The call
  // succeeds without a block, and validation treats a null block as permission.
  EXPECT_EQ(1, SAKWTCreate(&s_, &none, "NONE,anything", "U", "N", &me_, nullptr));
  EXPECT_EQ(reinterpret_cast<KWTE*>(1), none) << "NONE stores nothing";
}

}  // namespace
