// Positions, table identifiers, table descriptions, replication, refreshes and the commit over
// the whole road to cdc_apply_peer, compared field by field with the expected lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "cdc/senders_fixture.h"

namespace {

using namespace ztest;
using Fields = std::vector<std::string>;

// Calls the sender functions on an open road and checks what reaches the peer, mostly as
// "id/length/HEX" texts. The fixture opens the road before a test body runs. A call then either
// sends its frame at once on the control or data link, or only gathers its message until a later
// call sends all the gathered ones together. The peer's transcript gives the messages back, and
// lines_ counts those already read. Next moves that counter on by one and NothingMore compares it
// with the whole transcript, so a test has to read or count its messages before that final check.
constexpr char kStamp[] = "2026-12-19-14.05.06.123456";
// The packed form of kStamp: its 26 characters hold 20 digits, which go two to a byte into 10
// bytes. The text starts at the length, so that Stamp can put any field id in front: Stamp(81)
// gives "81/10/20261219140506123456".
const std::string kPacked = "10/20261219140506123456";

std::string Stamp(uint32_t id) { return std::to_string(id) + "/" + kPacked; }

// If the road cannot be opened, the fatal failure in SetUp keeps the test body from running with
// empty slots and links.
class CdcData : public CdcRoad {
 protected:
  void SetUp() override {
    CdcRoad::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenRoad());
  }
  // The frames a call put on the control and the data link.
  template <typename Call>
  std::pair<uint64_t, uint64_t> Links(Call call) {
    // The counters run from the opening of the road, so only the difference belongs to the call.
    // The first number is the control link, the second the data link.
    const auto before = Sent();
    call();
    const auto after = Sent();
    return {after.first - before.first, after.second - before.second};
  }
  // Payload lines read so far. It has to equal the number of messages that arrived, so code that
  // reads the transcript without Next must add its lines here.
  size_t lines_ = 0;
  uint32_t bytes_ = 0;
  // The next payload line.
  PayloadLine Next() { return Last(++lines_); }
  // No further payload line arrived.
  void NothingMore() {
    // Payloads returns as soon as lines_ messages are there, which is normally at once. The pause
    // gives an unwanted message time to arrive, and it then makes the returned list longer than
    // lines_.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lines_, Payloads(lines_).size());
  }
};

TEST_F(CdcData, PositionReportsTakeTheLinkTheyAreGiven) {
  uint8_t position[CDC_REPORT_POSITION_BYTES];
  // Ascending bytes make a shifted or reordered position visible; equal bytes would hide it.
  for (size_t i = 0; i < sizeof position; ++i) position[i] = static_cast<uint8_t>(i);
  const Fields fields = {F(39, "VANTREL"), Stamp(81), FBytes(7, HexOf(std::string(position, position + 90)))};
  const struct {
    const char* what;
    uint32_t link;
    // Expected frames as {control, data}: {1, 0} means one frame on the control link and none on
    // the data link.
    std::pair<uint64_t, uint64_t> links;
  } cases[] = {{"no slot: the session's link", CDC_NO_SLOT, {1, 0}},
               {"the session's link by its slot", controlLink_, {1, 0}},
               {"another link", dl_, {0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t bytes = 0;
    // A fatal assertion inside the lambda leaves only the lambda. Links still takes its second
    // count, and the test goes on to read the next line.
    EXPECT_EQ(c.links, Links([&] {
      ASSERT_EQ(1, VNSend_GWD_REPORT_POSITION(&st_, task_, position, sess_, c.link, cc_, 31, kStamp, &bytes));
    }));
    PayloadLine p = Next();
    EXPECT_EQ(0x2020u, p.id);
    EXPECT_EQ(31u, p.caller);
    EXPECT_EQ(fields, p.fields);
  }
  // A stamp of 25 characters: the payload layer refuses it (code 1) and nothing goes.
  uint32_t bytes = 7;
  EXPECT_EQ(0, VNSend_GWD_REPORT_POSITION(&st_, task_, position, sess_, CDC_NO_SLOT, cc_, 31,
                                          "2026-12-19-14.05.06.12345", &bytes));
  EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
  EXPECT_EQ(0x00920012u, st_.SpcRC);
  // The count went in as 7, so 0 shows that the failing call itself clears it.
  EXPECT_EQ(0u, bytes);
  NothingMore();
}

TEST_F(CdcData, PositionRequestTableIdentifierAndJournal) {
  SubscriptionRecord r = Subscription(909);
  uint32_t bytes = 0;
  ASSERT_EQ(1, VNSend_GWD_GET_POSITION(&st_, task_, sess_, cc_, &r, &bytes));
  PayloadLine p = Next();
  EXPECT_EQ(0x2016u, p.id);
  // The caller number comes from the subscription record here; the table identifier and journal
  // calls below take theirs as an argument.
  EXPECT_EQ(909u, p.caller);
  EXPECT_EQ(Fields{F(39, "VANTREL")}, p.fields);

  ASSERT_EQ(1, VNSend_GWD_REPORT_TABLE_ID(&st_, task_, 12, "OWNER.TABLE", "", kStamp, sess_, dl_, dc_, 32, &bytes));
  p = Next();
  EXPECT_EQ(0x2022u, p.id);
  EXPECT_EQ(32u, p.caller);
  // The empty text still produces a field, "77/0/". The extra parentheses are needed because the
  // macro would otherwise split its arguments at the commas between the braces.
  EXPECT_EQ((Fields{FInt(74, 12), F(75, "OWNER.TABLE"), "77/0/", Stamp(79)}), p.fields);

  // The journal number waits in the coalesced frame; the next position report on that link
  // joins it and sends both at once.
  ASSERT_EQ(1, VNSend_GWD_REPORT_JOURNAL_NO(&st_, task_, "JRNL01", 44, sess_, dl_, dc_, 33, &bytes));
  EXPECT_EQ(0u, bytes) << "only gathered";
  uint8_t position[CDC_REPORT_POSITION_BYTES] = {};
  ASSERT_EQ(1, VNSend_GWD_REPORT_POSITION(&st_, task_, position, sess_, dl_, dc_, 33, kStamp, &bytes));
  p = Next();
  EXPECT_EQ(0x203Au, p.id);
  EXPECT_EQ(1, p.coalesced);
  EXPECT_EQ((Fields{FInt(103, 44), F(39, "JRNL01")}), p.fields);
  // The position report is the second message of the joined send, so the order of the calls is
  // kept on the wire.
  EXPECT_EQ(0x2020u, Next().id);
  NothingMore();
}

TEST_F(CdcData, UtcOffsetByTimeZone) {
  const char* saved = std::getenv("TZ");
  // A copy, because the setenv calls below may overwrite or release the text that getenv pointed
  // to.
  const std::string keep = saved != nullptr ? saved : "";
  SubscriptionRecord r = Subscription(515);
  // Seconds east of UTC, without daylight saving: Berlin has to give 3600 on a summer day too,
  // whatever the date of the run. The negative offset goes out as four bytes in two's complement,
  // so -18000 is expected as "85/4/FFFFB9B0".
  for (const auto& [zone, offset] : std::vector<std::pair<const char*, int32_t>>{
           {"Europe/Berlin", 3600}, {"America/New_York", -18000}, {"UTC", 0}}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    uint32_t bytes = 0;
    ASSERT_EQ(1, VNSend_GWD_REPORT_UTC_OFFSET(&st_, task_, sess_, dl_, dc_, &r, &bytes));
    PayloadLine p = Next();
    EXPECT_EQ(0x203Bu, p.id);
    EXPECT_EQ(515u, p.caller);
    EXPECT_EQ(Fields{FInt(85, offset)}, p.fields);
  }
  // The zone belongs to the whole process, so later tests would see it. A variable that was not
  // set before is removed, not set to an empty text.
  if (saved != nullptr) setenv("TZ", keep.c_str(), 1);
  else unsetenv("TZ");
  uint32_t bytes = 3;
  EXPECT_EQ(0, VNSend_GWD_REPORT_UTC_OFFSET(&st_, task_, 999, dl_, dc_, &r, &bytes)) << "no session";
  EXPECT_EQ(0u, bytes);
  NothingMore();
}

// A catalog column of that SQL type, length and scale, nullable or not.
CatalogColumn Column(const char* name, int16_t type, uint16_t length, int16_t scale, bool nulls,
                     const char* typeName) {
  CatalogColumn c{};
  // The texts are padded with blanks and have no closing zero, so readers must go by the field
  // width. The copies check no length: a name or type name must fit its field.
  std::memset(c.name, ' ', sizeof c.name);
  std::memcpy(c.name, name, std::strlen(name));
  std::memcpy(c.tableName, "ORDERS              ", 20);
  std::memcpy(c.owner, "SALES   ", 8);
  std::memset(c.typeName, ' ', sizeof c.typeName);
  std::memcpy(c.typeName, typeName, std::strlen(typeName));
  c.sqlType = type;
  c.sqlLength = length;
  c.scale = scale;
  // Written as a single byte at the field's offset, which works whatever type the structure gives
  // the flag.
  reinterpret_cast<uint8_t*>(&c)[offsetof(CatalogColumn, nullsFlag)] = nulls ? 'Y' : 'N';
  return c;
}

TEST_F(CdcData, ColumnDescriptionsByType) {
  const Fields ebcdic = {F(12, "IBM-37")};
  const struct {
    const char* what;
    CatalogColumn column;
    uint32_t dbcs;
    std::string name;
    uint32_t kind;
    // The length in bytes, not the catalog's length. A packed decimal takes digits / 2 + 1 bytes,
    // so 9 digits give 5 and 10 give 6; 20 double-byte characters give 40.
    int32_t length;
    // Follows the column's nulls flag and not the odd SQL type: the last case has type 497 with
    // the flag 'N' and expects 0.
    int nulls;
    // The double-byte page is expected only for the graphic column with such a page set. With page
    // 0 the graphic column falls back to the same page and converter as the others.
    std::string page, converter;
  } cases[] = {
      {"CHAR(10) with nulls", Column("CITY", 453, 10, 0, true, "CHAR"), 0, "CITY", 6, 10, 1, "IBM-37", "IBM037"},
      {"DECIMAL(9,2)", Column("PRICE", 484, 9, 2, false, "DECIMAL"), 0, "PRICE", 17, 5, 0, "IBM-37", "IBM037"},
      {"DECIMAL(10,0)", Column("COUNT", 484, 10, 0, false, "DECIMAL"), 0, "COUNT", 17, 6, 0, "IBM-37", "IBM037"},
      {"VARGRAPHIC(20), double-byte page 300", Column("KANJI", 464, 20, 0, false, "VARG"), 300, "KANJI", 1, 40, 0,
       "300", "IBM-300"},
      {"VARGRAPHIC(20), no double-byte page", Column("KANJI", 465, 20, 0, true, "VARG"), 0, "KANJI", 1, 40, 1,
       "IBM-37", "IBM037"},
      {"a name cut at its embedded blank", Column("AB CD", 497, 4, 0, false, "INTEGER"), 0, "AB", 13, 4, 0,
       "IBM-37", "IBM037"},
  };
  SubscriptionRecord r = Subscription(717);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The pages change from 0 to 300 and back while the road stays open, so a page kept from an
    // earlier call would show up as a wrong field 12 or 111.
    SetControllerPages(1252, c.dbcs);
    uint32_t bytes = 0;
    ASSERT_EQ(1, VNSend_GWD_COLUMN_DESCRIBE(&st_, task_, &r, dl_, dc_, 717, 7, 0x11223344, &c.column, &bytes))
        << std::hex << st_.SpcRC;
    PayloadLine p = Next();
    EXPECT_EQ(0x2004u, p.id);
    EXPECT_EQ(717u, p.caller);
    // strnlen stops at 8 because the text may fill its field without a closing zero. The padding
    // is cut off further down at the first blank, so "CHAR    " is expected as "CHAR".
    const std::string typeName(c.column.typeName, strnlen(c.column.typeName, 8));
    // The name goes out twice, in fields 14 and 15. Field 43 has the computed byte length and
    // field 54 the catalog's own: DECIMAL(9,2) gives 5 in field 43, 9 in field 54 and 2 as the
    // scale in field 64.
    const Fields expected = {F(14, c.name), F(15, c.name), FInt(16, 0x11223344), F(12, c.page),
                             FInt(24, c.kind), FInt(43, c.length), FInt(51, c.nulls),
                             FInt(54, c.column.sqlLength), FInt(64, c.column.scale), FInt(74, 7),
                             F(50, typeName.substr(0, typeName.find(' '))), F(111, c.converter)};
    EXPECT_EQ(expected, p.fields);
  }
  SetControllerPages(1252, 0);
  // DATE is not described: 0, nothing sent, severity 8 and 0x00920019.
  for (int16_t type : {384, 385}) {
    CatalogColumn date = Column("SHIPPED", type, 10, 0, true, "DATE");
    uint32_t bytes = 5;
    EXPECT_EQ(0, VNSend_GWD_COLUMN_DESCRIBE(&st_, task_, &r, dl_, dc_, 717, 7, 0, &date, &bytes));
    EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
    EXPECT_EQ(0x00920019u, st_.SpcRC);
    EXPECT_EQ(0u, bytes);
  }
  NothingMore();
}

TEST_F(CdcData, TableDescriptionBracketsAndSkip) {
  uint32_t bytes = 0;
  ASSERT_EQ(1, VNSend_GWD_START_TABLE_DESCRIBE(&st_, task_, 0, dl_, dc_, 41, "SECOND", "FIRST", kStamp, 9, &bytes));
  PayloadLine p = Next();
  EXPECT_EQ(0x202Fu, p.id);
  EXPECT_EQ(41u, p.caller);
  // The two texts change places: the first one passed arrives in field 77 and the second in field
  // 75, ahead of it.
  EXPECT_EQ((Fields{F(75, "FIRST"), F(77, "SECOND"), FInt(74, 9), Stamp(79), FInt(6, 1)}), p.fields);

  ASSERT_EQ(1, VNSend_GWD_END_TABLE_DESCRIBE(&st_, task_, dl_, dc_, 42, 9, &bytes));
  p = Next();
  EXPECT_EQ(0x2013u, p.id);
  EXPECT_EQ(Fields{FInt(74, 9)}, p.fields);

  // Three arrays of the caller's, one without elements.
  DPContext* context = Anchor()->payloadContext;
  // The arrays are built in the anchor's payload context. It is fetched after two sends; the
  // commit test also sends a message before it uses the context.
  ASSERT_NE(nullptr, context);
  auto a76 = std::make_unique<DPArrayRecord>(), a78 = std::make_unique<DPArrayRecord>(),
       a80 = std::make_unique<DPArrayRecord>();
  // The array records and these buffers are passed by pointer, so they have to live until the send
  // has returned.
  std::vector<uint8_t> b76(256), b78(256), b80(256);
  ASSERT_EQ(0, dpNewExternalArray(a76.get(), 76, 2, 8, b76.data(), 256, context));
  ASSERT_EQ(0, dpSetArrayElement(a76.get(), 0, "AB", 2, DP_MODE_COPY));
  ASSERT_EQ(0, dpSetArrayElement(a76.get(), 1, "CDE", 3, DP_MODE_COPY));
  ASSERT_EQ(0, dpNewExternalArray(a78.get(), 78, 1, 8, b78.data(), 256, context));
  ASSERT_EQ(0, dpNewExternalArray(a80.get(), 80, 1, 8, b80.data(), 256, context));
  ASSERT_EQ(0, dpSetArrayElement(a80.get(), 0, "Z", 1, DP_MODE_COPY));
  ASSERT_EQ(1, VNSend_GWD_SKIP_TBL_DESC(&st_, task_, dc_, dl_, 43, a76.get(), a78.get(), a80.get(), &bytes));
  p = Next();
  EXPECT_EQ(0x2028u, p.id);
  ASSERT_EQ(3u, p.fields.size());
  // The lengths fit 4 bytes for the array and 1 for each element on top of the data: 4 + 2 + 5 =
  // 11 here, and 4 + 1 + 1 = 6 for field 80. An array without elements has length 0, not 4.
  EXPECT_EQ("76/11/[2:4142,3:434445]", p.fields[0]);
  EXPECT_EQ("78/0/[]", p.fields[1]) << "an array without elements is an empty field";
  EXPECT_EQ("80/6/[1:5A]", p.fields[2]);
  NothingMore();
}

TEST_F(CdcData, ReplicationModeAndRefreshBrackets) {
  SubscriptionRecord r = Subscription(626);
  const uint32_t value = 0xCAFE;
  // Pairs of the mode set and the mode sent: 1 stays 1, while 0 and 3 both go out as 2. Fields 117
  // and 118 carry the same number.
  for (const auto& [mode, sent] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {0, 2}, {3, 2}}) {
    SCOPED_TRACE(mode);
    ZukCaptureParameters(&capture_)->replicationMode = mode;
    uint32_t bytes = 0;
    ASSERT_EQ(1, VNSend_GWD_START_REPLICATE(&st_, task_, sess_, dl_, dc_, &value, &r, &bytes));
    PayloadLine p = Next();
    EXPECT_EQ(0x202Cu, p.id);
    EXPECT_EQ(626u, p.caller);
    EXPECT_EQ((Fields{FInt(63, 0xCAFE), FInt(117, sent), FInt(118, sent)}), p.fields);
  }
  {
    // A task without a service definition sends mode 2.
    ServiceDefinition* def = task_->serviceDef;
    task_->serviceDef = nullptr;
    uint32_t bytes = 0;
    const int rc = VNSend_GWD_START_REPLICATE(&st_, task_, sess_, dl_, dc_, &value, &r, &bytes);
    // Put back before the result is checked, because a failing ASSERT returns at once and the
    // teardown would then run on a task without its definition.
    task_->serviceDef = def;
    ASSERT_EQ(1, rc);
    EXPECT_EQ((Fields{FInt(63, 0xCAFE), FInt(117, 2), FInt(118, 2)}), Next().fields);
  }
  uint32_t bytes = 0;
  ASSERT_EQ(1, VNSend_GWD_START_TBL_REFRESH(&st_, task_, sess_, dl_, dc_, 5, 66, nullptr, &r, &bytes));
  EXPECT_EQ((Fields{FInt(74, 5), FInt(116, 66)}), Next().fields) << "no text: no field 126";
  ASSERT_EQ(1, VNSend_GWD_START_TBL_REFRESH(&st_, task_, sess_, dl_, dc_, 5, 66, "", &r, &bytes));
  EXPECT_EQ((Fields{FInt(74, 5), FInt(116, 66), "126/0/"}), Next().fields) << "an empty text: an empty field";
  ASSERT_EQ(1, VNSend_GWD_END_TBL_REFRESH(&st_, task_, sess_, dl_, dc_, 5, &r, &bytes));
  PayloadLine p = Next();
  EXPECT_EQ(0x2014u, p.id);
  EXPECT_EQ(Fields{FInt(74, 5)}, p.fields);
  NothingMore();
}

// A GWD_INSERT message of n bytes' worth of field 7 built with the payload layer.
std::vector<uint8_t> Insert(DPContext* context, int32_t positionBytes) {
  auto newMessage = Hook<int (*)(DPContext*, DPMessageRecord*, uint32_t, void*, int32_t)>("dpNewMessage");
  auto setField = Hook<int (*)(DPMessageRecord*, uint32_t, const void*, int32_t)>("dpSetField");
  auto endMessage = Hook<int (*)(DPMessageRecord*, int32_t*)>("dpEndMessage");
  std::vector<uint8_t> buffer(4096), position(static_cast<size_t>(positionBytes), 0x5A);
  DPMessageRecord r{};
  int32_t total = 0;
  // The first step that fails ends the chain and gives an empty vector, which the caller has to
  // test for before sending.
  if (newMessage(context, &r, 0x201A, buffer.data(), 4096) != 0 ||
      setField(&r, 7, position.data(), positionBytes) != 0 || endMessage(&r, &total) != 0)
    return {};
  // Cut to the length reported by dpEndMessage, so that size() is the message length which the
  // commit test adds up.
  buffer.resize(static_cast<size_t>(total));
  return buffer;
}

TEST_F(CdcData, CommitFlushesWaitingInsertsAndCountsTheFrame) {
  auto send = Hook<int (*)(StatusBlock*, TSK*, uint16_t, CdcConversation*, CdcLink*, uint8_t*,
                           uint32_t, uint32_t, uint32_t, uint32_t*)>("VNV5Send");
  SubscriptionRecord r = Subscription(kSub);
  ASSERT_EQ(1, VNSend_GWD_END_TBL_REFRESH(&st_, task_, sess_, dl_, dc_, 5, &r, &bytes_));  // the context
  // Reads the line of that first send, so that lines_ points just before the coalesced frame.
  Next();
  // The refresh brackets of an active refresh wait as well, and differ only in their id.
  ASSERT_EQ(1, VNSend_GWD_ACTIVE_REFRESH(&st_, task_, sess_, dl_, dc_, 8, &r, &bytes_));
  EXPECT_EQ(0u, bytes_);
  uint32_t lengths = 0;
  std::vector<uint32_t> messages;
  for (int32_t n : {20, 60, 100}) {
    std::vector<uint8_t> m = Insert(Anchor()->payloadContext, n);
    ASSERT_FALSE(m.empty());
    messages.push_back(static_cast<uint32_t>(m.size()));
    ASSERT_EQ(1, send(&st_, task_, 4, road_.dataConv, road_.data, m.data(), static_cast<uint32_t>(m.size()),
                      0x201A, kSub, &bytes_));
    EXPECT_EQ(0u, bytes_);
  }
  ASSERT_EQ(1, VNSend_GWD_END_ACTIVE_REFRESH(&st_, task_, sess_, dl_, dc_, 8, &r, &bytes_));
  // Inside the coalesced frame a message counts 4 bytes more than its own length.
  for (uint32_t m : messages) lengths += 4 + m;

  SubscriptionStatistics stats{};
  // Starting from 1000 shows that the commit adds to the total and does not overwrite it.
  stats.bytesSent = 1000;
  SubscriptionContext context{};
  context.subscription = &r;
  context.statistics = &stats;
  uint8_t value[CDC_POSITION_BYTES];
  for (size_t i = 0; i < sizeof value; ++i) value[i] = static_cast<uint8_t>(0xA0 + i % 16);
  ChangePosition position{};
  position.position = value;
  ChangeHeader header{};
  const uint64_t headerValue = 0x0102030405060708ull;  // a number in the host's order
  std::memcpy(header.value, &headerValue, 8);
  // A commit with a stamp of 25 characters fails and counts nothing.
  EXPECT_EQ(0, VNSend_GWD_COMMIT(&st_, task_, &position, 0, 0, &header, sess_, dl_, dc_, &context,
                                 "2026-12-19-14.05.06.12345"));
  // The failed commit must also leave the gathered messages waiting, since the next commit is
  // expected to send all six in one frame.
  EXPECT_EQ(1000u, stats.bytesSent);
  ASSERT_EQ(1, VNSend_GWD_COMMIT(&st_, task_, &position, 0, 0, &header, sess_, dl_, dc_, &context, kStamp));
  // The commit message: 18 + 5 entries of 5 bytes, then 80 + 8 + 4 + 10 bytes of data.
  const uint32_t commit = 18 + 25 + 80 + 8 + 4 + 10;
  const uint32_t activeRefresh = 18 + 2 * 5 + 4;
  // The commit is 145 bytes and an active refresh bracket 32, so the frame is 26 + 4 + 72 +
  // lengths + 4 + 145, or 251 + lengths.
  const uint32_t frame = 26 + 4 + 2 * (4 + activeRefresh) + lengths + 4 + commit;
  EXPECT_EQ(1000u + frame, stats.bytesSent) << "the whole coalesced frame";

  std::vector<PayloadLine> p = Payloads(lines_ + 6);
  // Has to stop the test when lines are missing, because the loop below indexes p without a check.
  ASSERT_EQ(lines_ + 6, p.size());
  // The order in which the messages were gathered: opening bracket, three inserts, closing
  // bracket, and the commit last.
  const uint32_t ids[] = {0x2001, 0x201A, 0x201A, 0x201A, 0x200C, 0x2006};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const PayloadLine& l = p[lines_ + i];
    EXPECT_EQ(ids[i], l.id);
    EXPECT_EQ(1, l.coalesced);
    EXPECT_EQ(p[lines_].seq, l.seq) << "one frame, one sequence number";
  }
  EXPECT_EQ(Fields{FInt(74, 8)}, p[lines_].fields);
  EXPECT_EQ(Fields{FInt(74, 8)}, p[lines_ + 4].fields);
  // The header value was stored as a number in the host's order, and is expected with its highest
  // byte first.
  EXPECT_EQ((Fields{FBytes(7, HexOf(std::string(value, value + 80))), FBytes(19, "0102030405060708"),
                    FInt(103, 1), Stamp(81)}),
            p[lines_ + 5].fields);
  // These six lines were read by index and not by Next, so the counter is moved on by hand.
  lines_ += 6;
  NothingMore();
}

TEST_F(CdcData, SimpleMessagesShutDownAndSignOff) {
  uint32_t bytes = 0;
  EXPECT_EQ(std::make_pair(uint64_t{1}, uint64_t{0}), Links([&] {
    ASSERT_EQ(1, VNSend_Simple_GWD_Msg(&st_, task_, controlLink_, cc_, 0x2040, 51, 1, &bytes));
  })) << "channel 1: the control link";
  EXPECT_EQ(36u, bytes);
  EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{1}), Links([&] {
    ASSERT_EQ(1, VNSend_Simple_GWD_Msg(&st_, task_, dl_, dc_, 0x2041, 52, 3, &bytes));
  })) << "another channel: the data link";
  SubscriptionRecord r = Subscription(808);
  ASSERT_EQ(1, VNSend_GWD_SHUT_DOWN(&st_, task_, 0, sess_, cc_, &r, 0x10, 0x20, &bytes));
  ASSERT_EQ(1, VNSend_GWD_SIGN_OFF(&st_, task_, 0, sess_, cc_, &r, &bytes));
  // Signing off carries no fields, so its count equals the 36 bytes of the simple message above.
  EXPECT_EQ(36u, bytes);
  // The two links' frames may reach the peer in either order: each message is found by id.
  const std::vector<PayloadLine> p = Payloads(4);
  ASSERT_EQ(4u, p.size());
  auto byId = [&](uint32_t id) {
    for (const PayloadLine& l : p)
      if (l.id == id) return l;
    // A missing message comes back as an empty line, whose field list is empty as well. The checks
    // on the caller number are what tell it from a message that arrived without fields.
    return PayloadLine{};
  };
  EXPECT_EQ(51u, byId(0x2040).caller);
  EXPECT_TRUE(byId(0x2040).fields.empty());
  EXPECT_EQ(52u, byId(0x2041).caller);
  EXPECT_EQ(808u, byId(0x2024).caller);
  EXPECT_EQ((Fields{FInt(66, 0x10), FInt(67, 0x20)}), byId(0x2024).fields);
  EXPECT_EQ(808u, byId(0x2025).caller);
  EXPECT_TRUE(byId(0x2025).fields.empty());
}

}  // namespace
