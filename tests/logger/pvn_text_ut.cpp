// The event servers' text of the replication events, as golden texts: the header and its
// length word, the attributes of each layout, the class names and message texts of the twelve
// ids, doubled apostrophes in inserted values, inserts bounded by the data, and a local
// UTF-8 text arriving in ISO-8859-1.
#include "logger/event_inserts.h"
#include "logger/pvn_text.h"
#include "logger_fixture.h"

#include <map>

namespace ltest {
namespace {

using zuklog::PvnEvent;
using zuklog::PvnHostFacts;

// The job and cluster names are shorter than eight characters, so the golden texts show them
// filled with blanks on the left: "JOB1" becomes '    JOB1'. The system name goes in unpadded.
PvnHostFacts Facts() {
  PvnHostFacts f;
  f.adapterHost = "host1";
  f.systemName = "SYS1";
  f.origin = "127.0.0.1";
  f.jobName = "JOB1";
  f.clusterName = "DALM1";
  return f;
}

// Lays the inserts one behind the other in data, each ended by a NUL, and lets the event point
// into that string. The caller's data must therefore outlive the event and stay unchanged while
// the event is in use.
PvnEvent EventWith(uint32_t id, const std::vector<std::string>& inserts, std::string* data) {
  data->clear();
  // A plain "\0" literal would append nothing, since it reads as an empty C string; a string of
  // one NUL adds the byte that ends the insert. "CG1" and "SRC1" take 4 + 5 = 9 bytes.
  for (const std::string& s : inserts) *data += s + std::string(1, '\0');
  PvnEvent e;
  e.id = id;
  e.data = data->data();
  e.length = data->size();
  e.timeText = "2026-01-02 03:04:05:000006";
  e.node = 7;
  e.task = 9;
  return e;
}

// The attributes of a text, each name='value' (a doubled apostrophe is one) or name=number,
// each ending in ";".
std::multimap<std::string, std::string> Attributes(const std::string& text) {
  // A multimap keeps a name that occurs twice, so a test can count attributes that an inserted
  // value has slipped into the text.
  std::multimap<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eq = text.find('=', at);
    if (eq == std::string::npos) break;
    const std::string name = text.substr(at, eq - at);
    std::string value;
    size_t p = eq + 1;
    if (p < text.size() && text[p] == '\'') {
      for (++p; p < text.size(); ++p) {
        if (text[p] == '\'') {
          // Two apostrophes stand for one inside the value: the second is skipped here and the
          // scan goes on. A single one closes the value and leaves p on the character behind it,
          // which must be ";".
          if (p + 1 < text.size() && text[p + 1] == '\'') {
            value += '\'';
            ++p;
            continue;
          }
          ++p;
          break;
        }
        value += text[p];
      }
    } else {
      // Without a closing ";" the number runs to the end of the text, and p becomes npos, which
      // ends the loop below after the value has been stored.
      const size_t semi = text.find(';', p);
      value = text.substr(p, semi - p);
      p = semi;
    }
    out.emplace(name, value);
    if (p >= text.size() || text[p] != ';') break;
    at = p + 1;
  }
  return out;
}

// The empty attributes that stand between the severity and the part that differs by event id in
// the golden texts.
const std::string kHeadTail =
    "reserved01='';reserved02='';reserved03='';reserved04='';reserved05='';";

// Gives each test a converter from UTF-8 (1208) to ISO-8859-1 (819) and runs an event through the
// same build, convert and assemble steps. TearDown also runs when the ASSERT in SetUp fails, hence
// its check for a null converter.
class PvnTextTest : public LoggerTest {
 protected:
  void SetUp() override {
    LoggerTest::SetUp();
    StatusBlock st;
    ASSERT_EQ(1, CnvInit(&st, nullptr, &converter_, 1208, 819, 20));
  }
  void TearDown() override {
    StatusBlock st;
    if (converter_ != nullptr) CnvTerm(&st, nullptr, &converter_, 20);
    LoggerTest::TearDown();
  }
  // The sent text of the event.
  std::string Sent(const PvnEvent& e, const PvnHostFacts& facts = Facts()) {
    // The checks here are EXPECT because ASSERT returns without a value and so compiles only in
    // void functions; after a failure the caller still gets whatever text there is.
    std::string cls, specific, local, sent, staticSent;
    EXPECT_TRUE(zuklog::BuildPvnAttributes(e, facts, &cls, &specific));
    // The attributes that depend on the host alone are built and converted apart from the event's
    // own, and the assembly takes them in both forms, local and converted.
    const std::string staticLocal = zuklog::PvnStaticAttributes(facts);
    EXPECT_TRUE(zuklog::ConvertPvn(&converter_, staticLocal, &staticSent));
    EXPECT_TRUE(zuklog::AssemblePvnText(&converter_, cls, specific, staticLocal, staticSent, &local,
                                        &sent));
    return sent;
  }
  NlsHandle* converter_ = nullptr;
};

// Builds the 36-byte header: 8 bytes of eye-catcher, 20 zeros, the count of the bytes that follow,
// and a last word of 0x24, which is 36 too. Both words have the high byte first, so a count of 500
// is 00 00 01 F4.
std::string Header(uint32_t following) {
  std::string h("<START>>", 8);
  h += std::string(20, '\0');
  for (int i = 0; i < 4; ++i) h += static_cast<char>(following >> (24 - 8 * i));
  // The explicit length is needed: as a C string the literal would end at its first NUL.
  h += std::string("\0\0\0\x24", 4);
  return h;
}

// Puts the header before a body and the host's attributes, END line and final NUL behind it. The
// NUL is part of the counted length.
std::string Framed(const std::string& body) {
  const std::string tail = "credibility=0;adapter_host='host1';origin='127.0.0.1';END\n" +
                           std::string(1, '\0');
  return Header(static_cast<uint32_t>(body.size() + tail.size())) + body + tail;
}

TEST_F(PvnTextTest, TheWorkloadDownTextIsGolden) {
  std::string data;
  // In this layout the fourth insert is the subscription state and the ninth the method. No insert
  // supplies the apply latency, which is sent as '0', and the severity is WARNING although the
  // latency state is "Normal".
  const PvnEvent e = EventWith(0x0101008A, {"CG1", "SRC1", "DS1", "SUB1", "WL1", "TYPE1",
                                            "Normal", "PIT1", "OPERATOR"}, &data);
  const std::string expected = Framed(
      "AA_replication_workload_down;"
      "version='1';dalmire_name='   DALM1';system_name='SYS1';job_name='    JOB1';"
      "data_source='DS1';workload_name='WL1';consistency_group='CG1';"
      "consistency_group_total='1';workload_type='TYPE1';latency_state='Normal';"
      "apply_latency_time='0';point_in_time_consistency='PIT1';"
      "time_stamp='2026-01-02 03:04:05:000006';msg='The replication workload is down.';"
      "severity='WARNING';" + kHeadTail +
      "subscription_state='SUB1';workload_down_method='OPERATOR';"
      "zuk_eventmsg_id='0x0101008A';source_system_id='SRC1';node=7;taskno=9;status='OPEN';");
  const std::string sent = Sent(e);
  EXPECT_EQ(expected, sent);
  // The length word: everything after the header, the final NUL counted.
  const auto* w = reinterpret_cast<const uint8_t*>(sent.data() + 28);
  // Reads the word at offset 28 from the bytes themselves, without the arithmetic in Header. The
  // bytes are taken as unsigned, since a signed char of 0x80 or more would spread its sign over
  // the higher bytes.
  EXPECT_EQ(sent.size() - 36, (uint32_t{w[0]} << 24) | (w[1] << 16) | (w[2] << 8) | w[3]);
  EXPECT_EQ('\0', sent.back());
}

// Only the exact state "Normal" gives HARMLESS; with one blank behind it the severity is already
// WARNING. These layouts have no subscription state, so the workload name is the fourth insert and
// the latency state the sixth.
TEST_F(PvnTextTest, TheSeverityOfALatencyEventFollowsItsLatencyState) {
  struct Case {
    const char* state;
    const char* severity;
  };
  for (const Case c : {Case{"Normal", "HARMLESS"}, Case{"Critical", "WARNING"},
                       Case{"Normal ", "WARNING"}}) {
    std::string data;
    const PvnEvent e = EventWith(0x0101008B, {"CG1", "SRC1", "DS1", "WL1", "TYPE1", c.state,
                                              "LAT7", "AVG8", "PIT9", "APPLY10"}, &data);
    const std::string expected = Framed(
        std::string("AA_replication_max_latency_exceeded;"
                    "version='1';dalmire_name='   DALM1';system_name='SYS1';"
                    "job_name='    JOB1';data_source='DS1';workload_name='WL1';"
                    "consistency_group='CG1';consistency_group_total='1';workload_type='TYPE1';"
                    "latency_state='") + c.state + "';apply_latency_time='APPLY10';"
        "point_in_time_consistency='PIT9';time_stamp='2026-01-02 03:04:05:000006';"
        "msg='The replication workload''s end to end apply latency has exceeded its maximum "
        "apply latency threshold.';severity='" + c.severity + "';" + kHeadTail +
        "max_latency_time='LAT7';averaging_time='AVG8';"
        "zuk_eventmsg_id='0x0101008B';source_system_id='SRC1';node=7;taskno=9;status='OPEN';");
    EXPECT_EQ(expected, Sent(e)) << c.state;
  }
}

TEST_F(PvnTextTest, TheDiscreteEventTakesItsTransactionFromTheTenthInsert) {
  std::string data;
  // Here the point in time is insert 8 and the apply latency insert 9, where the other latency
  // layouts have the averaging time and the point in time. Reading this event by their layout
  // would put values under the wrong names.
  const PvnEvent e = EventWith(0x01010090, {"CG1", "SRC1", "DS1", "WL1", "TYPE1", "Normal",
                                            "LAT7", "PIT8", "APPLY9", "TXN10"}, &data);
  const std::string sent = Sent(e);
  EXPECT_NE(std::string::npos,
            sent.find("apply_latency_time='APPLY9';point_in_time_consistency='PIT8';"));
  EXPECT_NE(std::string::npos,
            sent.find("discrete_latency_time='LAT7';transaction_id='TXN10';zuk_eventmsg_id="));
  EXPECT_EQ(std::string::npos, sent.find("averaging_time"));
}

// Every insert is named after its position, so a value in the text tells which insert it came
// from: averaging_time='s8' is the eighth. The messages in the table have their apostrophes
// doubled, as they are sent.
TEST_F(PvnTextTest, EachIdHasItsClassNameAndMessage) {
  struct Case {
    uint32_t id;
    const char* className;
    const char* msg;
    const char* part;  // the start of its kind part
  };
  // The first part runs on into zuk_eventmsg_id to show that the workload-up event has nothing
  // more after its subscription state.
  const Case cases[] = {
      {0x01010089, "AA_replication_workload_up;", "The replication workload is up.",
       "subscription_state='s4';zuk_eventmsg_id"},
      {0x0101008A, "AA_replication_workload_down;", "The replication workload is down.",
       "subscription_state='s4';workload_down_method='s9';"},
      {0x0101008B, "AA_replication_max_latency_exceeded;",
       "The replication workload''s end to end apply latency has exceeded its maximum apply latency threshold.",
       "max_latency_time='s7';averaging_time='s8';"},
      {0x0101008C, "AA_replication_reset_latency_met;",
       "The replication workload''s end to end apply latency has fallen below its reset apply latency threshold.",
       "reset_latency_time='s7';averaging_time='s8';"},
      {0x0101008D, "AA_replication_critical_latency_exceeded;",
       "The replication workload''s end to end apply latency has exceeded its critical apply latency threshold.",
       "critical_latency_time='s7';averaging_time='s8';"},
      {0x0101008E, "AA_replication_constrained_latency_exceeded;",
       "The replication workload''s end to end apply latency has exceeded its constrained apply latency threshold.",
       "constrained_latency_time='s7';averaging_time='s8';"},
      {0x0101008F, "AA_replication_heartbeat;",
       "The replication workload''s apply latency heartbeat.",
       "subscription_state='s4';heart_beat_time='s8';averaging_time='s9';commits='s10';"},
      {0x01010090, "AA_replication_discrete_latency_exceeded;",
       "The replication workload''s end to end apply latency has exceeded its discrete apply latency threshold.",
       "discrete_latency_time='s7';transaction_id='s10';"},
      {0x01010093, "AA_replication_max_average_latency_exceeded;",
       "The replication workload''s average end to end apply latency has exceeded its maximum apply latency threshold.",
       "max_latency_time='s7';averaging_time='s8';"},
      {0x01010094, "AA_replication_reset_average_latency_met;",
       "The replication workload''s average end to end apply latency has fallen below its reset apply latency threshold.",
       "reset_latency_time='s7';averaging_time='s8';"},
      {0x01010095, "AA_replication_critical_average_latency_exceeded;",
       "The replication workload''s average end to end apply latency has exceeded its critical apply latency threshold.",
       "critical_latency_time='s7';averaging_time='s8';"},
      {0x01010096, "AA_replication_constrained_average_latency_exceeded;",
       "The replication workload''s average end to end apply latency has exceeded its constrained apply latency threshold.",
       "constrained_latency_time='s7';averaging_time='s8';"},
  };
  std::vector<std::string> inserts;
  for (int i = 1; i <= 12; ++i) inserts.push_back("s" + std::to_string(i));
  for (const Case& c : cases) {
    std::string data;
    const PvnEvent e = EventWith(c.id, inserts, &data);
    std::string cls, specific;
    ASSERT_TRUE(zuklog::BuildPvnAttributes(e, Facts(), &cls, &specific)) << std::hex << c.id;
    EXPECT_EQ(c.className, cls);
    EXPECT_NE(std::string::npos, specific.find(std::string("msg='") + c.msg + "';")) << specific;
    EXPECT_NE(std::string::npos, specific.find(c.part)) << specific;
    // The closing apostrophe belongs to the search: without it 's1 would also match s10, s11 and
    // s12.
    EXPECT_NE(std::string::npos, specific.find("consistency_group='s1';")) << specific;
    EXPECT_NE(std::string::npos, specific.find("source_system_id='s2';")) << specific;
    EXPECT_NE(std::string::npos, specific.find("data_source='s3';")) << specific;
  }
  // Ids without a layout, also the two between them.
  for (uint32_t id : {0x01010091u, 0x01010092u, 0x01010088u, 0x01010097u, 0u}) {
    std::string data, cls, specific;
    // The inserts are the same ones that served the known ids, so the refusal can come only from
    // the id.
    EXPECT_FALSE(zuklog::BuildPvnAttributes(EventWith(id, inserts, &data), Facts(), &cls, &specific));
  }
}

// Covers values that need changing on the way into the text: apostrophes are doubled, an
// eleven-character job name is cut to its first eight, and an empty cluster name becomes eight
// blanks.
TEST_F(PvnTextTest, InsertedApostrophesAreDoubledAndNamesAreEightCharacters) {
  PvnHostFacts facts = Facts();
  facts.jobName = "LONGJOBNAME";
  facts.clusterName = "";
  std::string data;
  // The fifth insert holds the characters that would close its own value and begin a second
  // severity if its apostrophes went in single.
  const PvnEvent e = EventWith(0x01010089, {"CG1", "SRC1", "Bob's DS", "SUB1",
                                            "WL';severity='HARMLESS", "T", "Normal", "P"},
                               &data);
  std::string cls, specific;
  ASSERT_TRUE(zuklog::BuildPvnAttributes(e, facts, &cls, &specific));
  EXPECT_NE(std::string::npos, specific.find("data_source='Bob''s DS';"));
  EXPECT_NE(std::string::npos, specific.find("workload_name='WL'';severity=''HARMLESS';"));
  // Read as an event server reads it, the text has one severity and the name whole.
  const auto attributes = Attributes(specific);
  EXPECT_EQ(1u, attributes.count("severity"));
  EXPECT_EQ("WARNING", attributes.find("severity")->second);
  EXPECT_EQ("WL';severity='HARMLESS", attributes.find("workload_name")->second);
  EXPECT_NE(std::string::npos, specific.find("dalmire_name='        ';"));
  EXPECT_NE(std::string::npos, specific.find("job_name='LONGJOBN';"));
}

// Inserts are numbered from 1, and one counts only if its ending NUL lies within the length given.
// Otherwise the result is empty, not a partial value.
TEST_F(PvnTextTest, InsertsEndWithTheData) {
  const char data[] = "CG1\0SRC1\0DS1\0SUB1\0WL1";  // the fifth cut off by the data's end
  // The size less 1 leaves out the NUL the compiler adds to the literal. That gives 21 bytes, with
  // "WL1" as the last three and no NUL behind it.
  EXPECT_EQ("DS1", zuklog::EventInsert(data, sizeof data - 1, 3));
  EXPECT_EQ("", zuklog::EventInsert(data, sizeof data - 1, 5));
  EXPECT_EQ("", zuklog::EventInsert(data, sizeof data - 1, 6));
  EXPECT_EQ("", zuklog::EventInsert(data, 2, 1));
  EXPECT_EQ("", zuklog::EventInsert(nullptr, 0, 1));
  PvnEvent e;
  e.id = 0x0101008A;
  e.data = data;
  // "DS1" still follows in memory, but past the nine bytes, so data_source must come out empty.
  // Missing inserts do not make the build fail.
  e.length = 9;  // "CG1", "SRC1"
  std::string cls, specific;
  ASSERT_TRUE(zuklog::BuildPvnAttributes(e, Facts(), &cls, &specific));
  EXPECT_NE(std::string::npos, specific.find("data_source='';"));
  EXPECT_NE(std::string::npos, specific.find("source_system_id='SRC1';"));
}

// The two bytes C3 A9 become the single byte E9, so the sent text is shorter than the local one.
// The length word has to count the converted bytes; a count taken before conversion would be one
// too high here.
TEST_F(PvnTextTest, AUtf8InsertArrivesInIsoLatin1) {
  std::string data;
  const PvnEvent e = EventWith(0x01010089, {"CG1", "SRC1", "Caf\xC3\xA9"}, &data);
  const std::string sent = Sent(e);
  EXPECT_NE(std::string::npos, sent.find("data_source='Caf\xE9';"));
  const auto* w = reinterpret_cast<const uint8_t*>(sent.data() + 28);
  EXPECT_EQ(sent.size() - 36, (uint32_t{w[0]} << 24) | (w[1] << 16) | (w[2] << 8) | w[3]);
}

}  // namespace
}  // namespace ltest
