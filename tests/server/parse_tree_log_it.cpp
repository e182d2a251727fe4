// The parse-tree listing through the log: a request whose task element leads to the recording
// log task receives each line as a text record with the listing's status rules, the task's
// identity and the source member; at depth 0 a quiet task writes nothing.
#include <gtest/gtest.h>

#include "foundation/log_task_fixture.h"
#include "server/parse_tree_support.h"
#include "zuk_servicedef.h"

namespace {

using ztest::RecordView;
using ztest::TreeBuilder;

const char* kHeading = "** Parse Tree ('.' = tree node, '*' = heading info) **";

class ParseTreeLog : public ztest::LogTaskTest {
 protected:
  // The request of the listing: a connection whose task element has (or lacks) a definition
  // of that trace level.
  void Request(uint32_t traceLevel, bool definition = true) {
    def_.traceLevel = traceLevel;
    TSK* task = OwnElement(definition ? &def_ : nullptr);
    std::memset(&conn_, 0, sizeof conn_);
    ZukConnectionSetTask(&conn_, task);
    t_.context()->request = &conn_;
    usTraceLevel = 0;
  }
  QueryNode* Select() {
    QueryNode* sel = t_.Node(ZUK_QN_SELECT);
    t_.Ref(sel, ZUK_QN_SELECT_LIST, t_.Integer(7));
    return sel;
  }
  void ExpectRecord(const RecordView& r, const std::string& text, uint16_t severity,
                    uint32_t spcRC) {
    EXPECT_EQ(text, r.data());
    EXPECT_EQ(severity, r.At<uint16_t>(24)) << text;
    EXPECT_EQ(0x0080, r.At<uint16_t>(26)) << text;
    EXPECT_EQ(spcRC, r.At<uint32_t>(28)) << text;
    EXPECT_EQ(0u, r.At<uint32_t>(32));
    EXPECT_EQ(0u, r.At<uint32_t>(36));
    EXPECT_EQ("AAXCQNOD", r.Field(44, 64));
    EXPECT_EQ("", r.Field(108, 64));
    EXPECT_EQ(me_.node, r.At<uint64_t>(8));
    EXPECT_EQ(me_.task, r.At<uint64_t>(16));
    EXPECT_EQ(0u, r.At<uint32_t>(244)) << "a text record";
  }

  TreeBuilder t_;
  ServiceDefinition def_{};
  ConnectionRecord conn_{};
};

TEST_F(ParseTreeLog, ListingAtDepthZero) {
  Request(2);
  LogNode(t_.context(), Select(), 1, 0, nullptr);
  std::vector<RecordView> r = Records(5);
  ASSERT_EQ(5u, r.size());
  ExpectRecord(r[0], kHeading, 2, 0xFFFFFFFFu);
  ExpectRecord(r[1], ".SELECT ", 2, 0xFFFFFFFEu);
  ExpectRecord(r[2], "* Column #1 AS (null)", 2, 0xFFFFFFFEu);
  ExpectRecord(r[3], "..Integer: 7", 2, 0xFFFFFFFEu);
  ExpectRecord(r[4], "* FROM Clause", 2, 0xFFFFFFFEu);
  sink_.Clear();
  ExpectNothingSent();
}

TEST_F(ParseTreeLog, QuietTaskWritesNothingAtDepthZero) {
  Request(3);
  LogNode(t_.context(), Select(), 1, 0, nullptr);
  ExpectNothingSent();
  Request(0, false);  // no definition: tracing is off
  LogNode(t_.context(), Select(), 1, 0, nullptr);
  ExpectNothingSent();
  // Below depth 0 the heading is written whatever the task's level.
  Request(3);
  LogNode(t_.context(), nullptr, 1, 2, "Node in error:");
  std::vector<RecordView> r = Records(2);
  ASSERT_EQ(2u, r.size());
  ExpectRecord(r[0], "  Node in error:", 2, 0xFFFFFFFEu);
  ExpectRecord(r[1], "  * Parse tree node is (null)", 2, 0xFFFFFFFEu);
}

TEST_F(ParseTreeLog, SevereContextStatusGivesItsSeverityAndCode) {
  Request(0, false);
  ZukStatusSet(&t_.status(), 8, 0x0080, 0x002F1234u, 0, 0);
  QueryNode* n = t_.Integer(5);
  LogNode(t_.context(), n, 1, 0, "Bad node");
  std::vector<RecordView> r = Records(2);
  ASSERT_EQ(2u, r.size());
  ExpectRecord(r[0], "Bad node", 8, 0x002F1234u);
  ExpectRecord(r[1], ".Integer: 5", 8, 0xFFFFFFFEu);
  sink_.Clear();
  // A context severity below 4 but not 0 is kept for the lines.
  Request(1);
  ZukStatusSet(&t_.status(), 3, 0x0080, 0x002F1234u, 0, 0);
  LogNode(t_.context(), n, 1, 1, "Info");
  r = Records(2);
  ASSERT_EQ(2u, r.size());
  ExpectRecord(r[0], " Info", 2, 0xFFFFFFFEu);
  ExpectRecord(r[1], "..Integer: 5", 3, 0xFFFFFFFEu);
}

TEST_F(ParseTreeLog, LinesAreTextCutAt511) {
  Request(1);
  std::string text(600, 'y');
  text.replace(10, 4, "%s%n");  // never read as a format
  QueryNode* s = t_.Node(ZUK_QN_STRING);
  t_.Text(s, ZUK_QN_OPERAND2, text);
  LogNode(t_.context(), s, 1, 1, "%d%s");
  std::vector<RecordView> r = Records(2);
  ASSERT_EQ(2u, r.size());
  ExpectRecord(r[0], " %d%s", 2, 0xFFFFFFFEu);
  ExpectRecord(r[1], ("..String: '" + text).substr(0, 511), 2, 0xFFFFFFFEu);
  EXPECT_EQ(511u, r[1].dataLength());
}

TEST_F(ParseTreeLog, LinesFollowTheLogGate) {
  Request(1);
  usTraceLevel = 3;  // the lines are of severity 2
  LogNode(t_.context(), t_.Integer(1), 1, 1, "gated");
  ExpectNothingSent();
}

}  // namespace
