// Field procedures with real procedure modules loaded by name from beside the library: the
// blocks they receive, encode and decode, the task's list most recently used first, the
// unloading, and every failure with its status and log line.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include "foundation/log_task_fixture.h"
#include "zuk_connection.h"
#include "zuk_exits.h"
#include "zuk_servicedef.h"

namespace {

// Whether the module is loaded in the process (without loading it).
bool Loaded(const char* name) {
  const std::string file = std::string("lib") + name + ".so";
  // RTLD_NOLOAD yields a handle only for a library already in the process, but a successful call
  // still adds a reference. The dlclose below gives it back, otherwise asking would itself keep
  // the module resident after ULDFldProcs.
  void* h = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// Builds by hand the chain LDFldProc follows: the block points to the connection, the connection
// to the task, the task to its definition. Tests then change one link or one column attribute at a
// time.
class FieldProcs : public ztest::LogTaskTest {
 protected:
  void SetUp() override {
    LogTaskTest::SetUp();
    // Level 5 keeps successful calls silent, since their trace line is already gone at level 2,
    // while a failed load still writes its line.
    def_.traceLevel = 5;
    task_ = OwnElement(&def_);
    std::memset(&conn_, 0, sizeof conn_);
    ZukConnectionSetTask(&conn_, task_);
    std::memset(&block_, 0, sizeof block_);
    block_.connection = &conn_;
    Column("FPCHAR", ZUK_SQLT_CHAR, 'C', 3, 3);
  }
  void TearDown() override {
    // Runs while the task still exists, and leaves no module resident for the next test.
    // LimitsAndChangedLength relies on this when it expects FPCHAR not to be loaded.
    ULDFldProcs(task_);
    LogTaskTest::TearDown();
  }
  void Column(const char* proc, int16_t sqlType, char stored, int16_t valueLength,
              int16_t fieldLength) {
    std::memset(&col_, 0, sizeof col_);
    std::memset(col_.name, ' ', sizeof col_.name);
    std::memcpy(col_.name, "PRICE", 5);
    std::memset(col_.fieldProcName, ' ', 8);
    // The field is eight bytes, blank padded and without a terminator, so proc must have at most
    // eight characters; the copy itself does not limit it.
    std::memcpy(col_.fieldProcName, proc, std::strlen(proc));
    col_.sqlType = sqlType;
    col_.storedType = stored;
    col_.valueLength = valueLength;
    col_.fieldLength = fieldLength;
  }
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    // Walks from the head, so the result is in the list's own order. Names are cut at their first
    // blank, and a full eight-character name is kept whole.
    for (auto* e = static_cast<FieldProcEntry*>(task_->fieldProcList); e != nullptr; e = e->next) {
      names.push_back(std::string(e->name).substr(0, std::string(e->name).find(' ')));
    }
    return names;
  }

  ServiceDefinition def_{};
  TSK* task_ = nullptr;
  ConnectionRecord conn_{};
  TableAccessBlock block_{};
  CatalogColumn col_{};
};

TEST_F(FieldProcs, EncodeAndDecodeAChar) {
  char value[4] = "ABC", field[4] = {};
  // Function code 0 encodes from value into field; code 4 further down decodes from field into
  // value.
  ASSERT_EQ(0, LDFldProc(&block_, 0, &col_, value, field)) << std::hex << block_.status.SpcRC;
  EXPECT_EQ("BCD", std::string(field, 3));
  EXPECT_EQ(0, block_.status.usGenRC);
  // The same flag value appears after failed loads, so it does not tell success from failure;
  // usGenRC does.
  EXPECT_EQ(0x0080, block_.status.usFlags);
  std::memset(value, 0, sizeof value);
  ASSERT_EQ(0, LDFldProc(&block_, 4, &col_, value, field));
  EXPECT_EQ("ABC", std::string(value, 3));
  // Takes a second reference to the copy LDFldProc loaded, so that dlsym reads the mark of that
  // very instance. It must be closed again, or FPCHAR would outlive the unloading in TearDown.
  void* module = dlopen("libFPCHAR.so", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(nullptr, module);
  auto mark = reinterpret_cast<uint8_t (*)()>(dlsym(module, "FpcharLastMark"));
  ASSERT_NE(nullptr, mark);
  EXPECT_EQ('Q', mark());
  ASSERT_EQ(0, LDFldProc(&block_, 1, &col_, value, field));
  EXPECT_EQ('U', mark());
  dlclose(module);
}

TEST_F(FieldProcs, PackedFields) {
  Column("FPPACK", ZUK_SQLT_DECIMAL, 'P', 3, 2);
  col_.precision = 3;
  uint8_t value[2] = {0x12, 0x3C}, field[2] = {};
  ASSERT_EQ(0, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(0x12, field[0]);
  // Column zeroes the whole record, so isSigned is 0 here and the sign nibble C of +123 (12 3C) is
  // replaced: 3C becomes 3F.
  EXPECT_EQ(0x3F, field[1]) << "an unsigned packed column ends with sign F";
  col_.isSigned = 1;
  ASSERT_EQ(0, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(0x3C, field[1]);
  // 45 6D is -456. The column is still signed, so decoding must keep the sign nibble D.
  uint8_t stored[2] = {0x45, 0x6D}, sql[2] = {};
  ASSERT_EQ(0, LDFldProc(&block_, 4, &col_, sql, stored));
  EXPECT_EQ(0x45, sql[0]);
  EXPECT_EQ(0x6D, sql[1]);
  // A DECIMAL of stored type 'C' gets the zone F on its last byte.
  Column("FPPACK", ZUK_SQLT_DECIMAL, 'C', 3, 2);
  // Column has cleared precision and isSigned, so precision has to be set again. The zone then
  // replaces the high nibble of the last byte: 3C becomes FC.
  col_.precision = 3;
  ASSERT_EQ(0, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(0xFC, field[1]);
}

TEST_F(FieldProcs, MostRecentlyUsedFirstAndUnloading) {
  char value[4] = "ABC", field[4] = {};
  Column("FPCHAR", ZUK_SQLT_CHAR, 'C', 3, 3);
  ASSERT_EQ(0, LDFldProc(&block_, 0, &col_, value, field));
  Column("FPLEN", ZUK_SQLT_CHAR, 'C', 3, 3);
  // The result is left unchecked because FPLEN fails with -681 for this column, yet its module
  // loaded and its entry stays in the list.
  LDFldProc(&block_, 0, &col_, value, field);
  EXPECT_EQ((std::vector<std::string>{"FPLEN", "FPCHAR"}), List());
  Column("FPCHAR", ZUK_SQLT_CHAR, 'C', 3, 3);
  // Calling FPCHAR again moves its existing entry to the front; a second entry would show up as a
  // third name in the list.
  ASSERT_EQ(0, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ((std::vector<std::string>{"FPCHAR", "FPLEN"}), List());
  EXPECT_TRUE(Loaded("FPCHAR"));
  EXPECT_TRUE(Loaded("FPLEN"));
  ULDFldProcs(task_);
  EXPECT_EQ(nullptr, task_->fieldProcList);
  EXPECT_FALSE(Loaded("FPCHAR"));
  EXPECT_FALSE(Loaded("FPLEN"));
  ULDFldProcs(nullptr);
}

TEST_F(FieldProcs, ModulesThatDoNotLoad) {
  usTraceLevel = 0;
  char value[4] = "ABC", field[4] = {};
  // NOSUCHMD has no module and FPNOENT lacks its entry. The lower-case name and those with a slash
  // or dot end with the same status, so a caller cannot tell the cases apart.
  for (const char* name : {"NOSUCHMD", "FPNOENT", "fpchar", "FP/CHAR", "FP.CHAR"}) {
    Column(name, ZUK_SQLT_CHAR, 'C', 3, 3);
    EXPECT_EQ(-682, LDFldProc(&block_, 0, &col_, value, field)) << name;
    EXPECT_EQ(8, block_.status.usGenRC);
    EXPECT_EQ(0x0080, block_.status.usFlags);
    // The low half is the SQL code as a 16-bit two's complement number: 65536 - 682 = 64854 =
    // 0xFD56.
    EXPECT_EQ(0x002FFD56u, block_.status.SpcRC);
    EXPECT_EQ(nullptr, task_->fieldProcList) << name << ": the entry left the list";
    ztest::RecordView r = OneRecord();
    EXPECT_EQ("Error loading fieldproc '" + std::string(col_.fieldProcName, 8) +
                  "' for column '" + std::string(col_.name, 32) + "'",
              r.data());
    EXPECT_EQ("FLDP", r.Field(108, 64));
    EXPECT_EQ("MSLCFLDP", r.Field(44, 64));
  }
  EXPECT_FALSE(Loaded("FPNOENT")) << "a module without its entry is unloaded again";
  // Above trace level 8 no line.
  def_.traceLevel = 9;
  Column("NOSUCHMD", ZUK_SQLT_CHAR, 'C', 3, 3);
  EXPECT_EQ(-682, LDFldProc(&block_, 0, &col_, value, field));
  ExpectNothingSent();
}

TEST_F(FieldProcs, FailingProcedure) {
  usTraceLevel = 0;
  // A failure still writes its line at level 3, where a successful call would already be silent.
  def_.traceLevel = 3;
  Column("FPRC4", ZUK_SQLT_CHAR, 'C', 3, 3);
  char value[4] = "ABC", field[4] = {};
  EXPECT_EQ(-9999, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(8, block_.status.usGenRC);
  // The call returns -9999, but the low half of the reason carries -681: 65536 - 681 = 0xFD57.
  EXPECT_EQ(0x002FFD57u, block_.status.SpcRC);
  // The return code is kept as characters, the first in the high-order byte: 0x34 is '4', followed
  // by three blanks, matching "RC(4 ," in the line.
  EXPECT_EQ(0x34202020u, block_.status.ulData[0]);
  EXPECT_EQ(0x30303132u, block_.status.ulData[1]);  // "0012"
  ztest::RecordView r = OneRecord();
  const std::string line = r.data();
  EXPECT_EQ(0u, line.find("FLDPROC FPRC4    ENCODE RC(4 ,0012),COLUMN(TYPE=x0010,LEN=x0003,"));
  EXPECT_NE(std::string::npos, line.find("FIELD (TYPE=x0010,LEN=x0003,"));
  EXPECT_NE(std::string::npos, line.find(",MSG(value refused by FPRC4)"));
  // The record repeats the block's status: usGenRC at offset 24 and SpcRC at offset 28.
  EXPECT_EQ(8, r.At<uint16_t>(24));
  EXPECT_EQ(0x002FFD57u, r.At<uint32_t>(28));
}

TEST_F(FieldProcs, TraceLineUnderItsGate) {
  usTraceLevel = 0;
  char value[4] = "ABC", field[4] = {};
  def_.traceLevel = 1;
  // At level 1 even a successful call writes the line, with "(null)" in place of a message and all
  // ones where a failure has its reason.
  ASSERT_EQ(0, LDFldProc(&block_, 0, &col_, value, field));
  ztest::RecordView r = OneRecord();
  EXPECT_EQ(0u, r.data().find("FLDPROC FPCHAR   ENCODE RC(0 ,"));
  EXPECT_NE(std::string::npos, r.data().find(",MSG(null)"));
  EXPECT_EQ(1, r.At<uint16_t>(24));
  EXPECT_EQ(0xFFFFFFFFu, r.At<uint32_t>(28));
  def_.traceLevel = 2;
  ASSERT_EQ(0, LDFldProc(&block_, 0, &col_, value, field));
  ExpectNothingSent();
  // A task element without a definition writes no FLDPROC line.
  task_->serviceDef = nullptr;
  ASSERT_EQ(0, LDFldProc(&block_, 4, &col_, value, field));
  ExpectNothingSent();
}

TEST_F(FieldProcs, LimitsAndChangedLength) {
  char value[300] = {}, field[600] = {};
  Column("FPCHAR", ZUK_SQLT_CHAR, 'C', 300, 300);
  // The length is refused before the module is looked for, which is why the list stays empty and
  // FPCHAR is not resident afterwards.
  EXPECT_EQ(-9999, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(-9999, block_.sqlCode);
  EXPECT_EQ(0x570005, block_.sqlReason);
  EXPECT_EQ(8, block_.sqlSeverity);
  EXPECT_EQ(0x570005u, block_.status.SpcRC);
  EXPECT_EQ(nullptr, task_->fieldProcList) << "nothing loaded";
  EXPECT_FALSE(Loaded("FPCHAR"));
  Column("FPCHAR", ZUK_SQLT_GRAPHIC, 'C', 128, 256);
  EXPECT_EQ(-9999, LDFldProc(&block_, 0, &col_, value, field));
  // A field longer than the descriptors hold (doubled for a graphic column).
  Column("FPCHAR", ZUK_SQLT_CHAR, 'C', 10, 257);
  EXPECT_EQ(-9999, LDFldProc(&block_, 0, &col_, value, field));
  // 129 graphic characters take 258 bytes, so this fails like the 257-byte character field above.
  Column("FPCHAR", ZUK_SQLT_GRAPHIC, 'C', 10, 129);
  EXPECT_EQ(-9999, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(nullptr, task_->fieldProcList);
  Column("FPLEN", ZUK_SQLT_CHAR, 'C', 3, 3);
  // These lengths pass the limit check, so FPLEN does run; the code is now -681, though the reason
  // is the same as for a refused length.
  EXPECT_EQ(-681, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(-681, block_.sqlCode);
  EXPECT_EQ(0x570005u, block_.status.SpcRC);
}

TEST_F(FieldProcs, BlocksWithoutATask) {
  char value[4] = "ABC", field[4] = {};
  block_.connection = nullptr;
  EXPECT_EQ(-682, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(8, block_.status.usGenRC);
  // Zero-initialised, so the connection exists but has no task. Together with the null connection,
  // null column and null block, each way gives -682 instead of a crash.
  ConnectionRecord bare{};
  block_.connection = &bare;
  EXPECT_EQ(-682, LDFldProc(&block_, 0, &col_, value, field));
  EXPECT_EQ(-682, LDFldProc(&block_, 0, nullptr, value, field));
  EXPECT_EQ(-682, LDFldProc(nullptr, 0, &col_, value, field));
}

}  // namespace
