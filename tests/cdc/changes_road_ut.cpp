// Change records end to end: a capture program describes a table of six columns to the apply
// target cdc_apply_peer, publishes 1,000 mixed changes committed every 50 and a 600-row group
// refresh; the rows rebuilt column by column from the arrays of the peer's transcript equal
// the source rows.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "cdc/changes_frames.h"
#include "cdc/senders_fixture.h"

namespace {

using namespace ztest;

constexpr uint32_t kTableId = 0x0A0B0C0D;
// The six columns lie end to end: 8 + 22 + 4 + 2 + 5 + 8 = 49, at offsets 0, 8, 30, 34, 36 and 41.
// MakeRow and Rebuild use these offsets as literals, so a change to the column list in SetUp must
// be carried into both.
constexpr size_t kRowLength = 49;

// A long hexadecimal float of a whole number below 2^24.
Bytes HexFloat(uint32_t m) {
  Bytes b(8, 0);
  // Zero is eight zero bytes. Without this return the first byte would come out as 64, the
  // exponent of a number with no digits.
  if (m == 0) return b;
  int digits = 0;
  while ((m >> (4 * digits)) != 0) ++digits;
  // Moves the first nonzero hexadecimal digit to the top of the 56-bit fraction. For 100 (0x64)
  // there are 2 digits, the shift is 48 and the first byte is 66, giving 42 64 00 00 00 00 00 00.
  const uint64_t fraction = static_cast<uint64_t>(m) << (56 - 4 * digits);
  b[0] = static_cast<uint8_t>(64 + digits);
  for (int i = 0; i < 7; ++i) b[1 + i] = static_cast<uint8_t>(fraction >> (48 - 8 * i));
  return b;
}

// Takes the eight bytes with the most significant first: 40 59 and six zero bytes give 100. Whole
// numbers below 2^24 are exact in a double, so the cast loses nothing.
uint32_t FromIeee(const Bytes& e) {
  uint64_t bits = 0;
  for (uint8_t x : e) bits = (bits << 8) | x;
  double d = 0;
  std::memcpy(&d, &bits, 8);
  return static_cast<uint32_t>(d);
}

// Plays the capture program against the peer and holds what is needed to undo its encoding.
// Describe announces the table, Publish builds and sends one change, and Elements with Rebuild
// turn a transcript field back into a 49-byte row. MakeRow and Rebuild must agree on every byte,
// unused ones included, because rows are compared whole.
class ChangesRoad : public CdcRoad {
 protected:
  void SetUp() override {
    CdcRoad::SetUp();
    // Set before OpenRoad. The test's last check needs a size that holds the 50 changes of a
    // commit in one frame.
    ZukCaptureParameters(&capture_)->coalescingSize = 32768;
    t_.Add({"KEY", 452, 'C', 0, 8, 8});
    t_.Add({"NAME", 449, 'V', 8, 22, 20});
    t_.Add({"QTY", 496, 'F', 30, 4, 4});
    t_.Add({"CODE", 500, 'H', 34, 2, 2});
    t_.Add({"PRICE", 485, 'P', 36, 5, 5, 9, 2});
    t_.Add({"WEIGHT", 481, 'C', 41, 8, 8});
    t_.columns()[0].keySequence = 1;
    mapping_.state = &state_;
    record_ = ztest::Subscription(kSub);
    // Replaces the record that SubscriptionSet made for itself, so that the changes and the column
    // descriptions name the same subscription.
    sub_.context.subscription = &record_;
  }
  Bytes MakeRow(const std::string& key, std::mt19937& rng) {
    Bytes r(kRowLength, 0);
    std::memcpy(r.data(), key.data(), std::min<size_t>(8, key.size()));
    // 0 to 20 characters, so empty and full names both occur. The length fits the low byte, and
    // the bytes after the name stay zero, as Rebuild leaves them.
    const uint32_t n = rng() % 21;
    r[8] = 0;
    r[9] = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; ++i) r[10 + i] = static_cast<uint8_t>('a' + rng() % 26);
    const uint32_t qty = rng();
    for (int i = 0; i < 4; ++i) r[30 + i] = static_cast<uint8_t>(qty >> (24 - 8 * i));
    r[34] = static_cast<uint8_t>(rng());
    r[35] = static_cast<uint8_t>(rng());
    uint32_t price = rng() % 1000000000;
    // Nine digits in nibbles 0 to 8, the sign in nibble 9.
    for (int i = 8; i >= 0; --i) {
      const uint8_t d = static_cast<uint8_t>(price % 10);
      price /= 10;
      // Even digits go to the high nibble and odd ones to the low, working from the last digit
      // back. Price 123456789 gives 12 34 56 78 9x, where x is the sign set below. The OR relies
      // on the row starting as zeros.
      r[36 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
    }
    r[40] = static_cast<uint8_t>((r[40] & 0xF0) | ((rng() & 1) ? 0xC : 0xD));
    const Bytes f = HexFloat(rng() % (1u << 24));
    std::memcpy(&r[41], f.data(), 8);
    return r;
  }
  // A row rebuilt from the six elements of an image array (-1: the column kept from base).
  static Bytes Rebuild(const std::vector<std::pair<int32_t, Bytes>>& e, Bytes base) {
    // An empty base becomes a row of zeros, which suits images that carry all columns. For an
    // after image the base is the old row, and it supplies the columns marked -1.
    base.resize(kRowLength, 0);
    if (e.size() != 6) return {};
    if (e[0].first >= 0) std::memcpy(&base[0], e[0].second.data(), 8);
    if (e[1].first >= 0) {
      // Clears the whole field first, so that a shorter new name leaves no tail of the old one.
      std::memset(&base[8], 0, 22);
      base[9] = static_cast<uint8_t>(e[1].second.size());
      if (!e[1].second.empty()) std::memcpy(&base[10], e[1].second.data(), e[1].second.size());
    }
    if (e[2].first >= 0) std::memcpy(&base[30], e[2].second.data(), 4);
    if (e[3].first >= 0) std::memcpy(&base[34], e[3].second.data(), 2);
    if (e[4].first >= 0) std::memcpy(&base[36], e[4].second.data(), 5);
    if (e[5].first >= 0) {
      // The weight arrives as an IEEE double, while the source row holds a hexadecimal float, so
      // it is converted back before rows are compared.
      const Bytes f = HexFloat(FromIeee(e[5].second));
      std::memcpy(&base[41], f.data(), 8);
    }
    return base;
  }
  static std::vector<std::pair<int32_t, Bytes>> Elements(const transcript::Field* f) {
    std::vector<std::pair<int32_t, Bytes>> out;
    if (f == nullptr) return out;
    for (const auto& [n, hex] : f->elements) {
      Bytes b;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      // The length travels beside the bytes because both an absent column (-1) and an empty name
      // (0) have no bytes.
      out.push_back({n, b});
    }
    return out;
  }
  void Describe() {
    uint32_t bytes = 0;
    ASSERT_EQ(1, VNSend_GWD_START_TABLE_DESCRIBE(&st_, task_, 0, dl_, dc_, kSub, "ORDERS", "SALES",
                                                 kChangeStamp, kTableId, &bytes));
    // The columns go out in index order between the start and end messages, from the same
    // descriptors that the change records are later built with.
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(1, VNSend_GWD_COLUMN_DESCRIBE(&st_, task_, &record_, dl_, dc_, kSub, kTableId, i,
                                              &t_.columns()[i], &bytes))
          << i << std::hex << " " << st_.SpcRC;
    ASSERT_EQ(1, VNSend_GWD_END_TABLE_DESCRIBE(&st_, task_, dl_, dc_, kSub, kTableId, &bytes));
  }
  void Publish(uint32_t id, const Bytes& a, const Bytes& b = {}) {
    // The kind must match the message id, or the build refuses the images.
    c_.Images(id == CDC_GWD_DELETE ? 1 : id == CDC_GWD_INSERT ? 2 : 3, a, b);
    uint16_t flag = 1;
    uint8_t* message = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(1, VNBuild_InsUpdDelMsg(&st_, task_, &c_.position, &c_.identity, &c_.images, &c_.header,
                                      id, kTableId, nullptr, &sub_.context, &mapping_, kChangeStamp,
                                      t_.context(), &flag, &message, &length))
        << std::hex << st_.SpcRC;
    // There is no message in this case, so the return has to come before the copy below.
    if (flag == 0) return;  // an update that changed nothing
    block_.assign(8 + length, 0);
    const uint32_t head[2] = {8, length};
    std::memcpy(block_.data(), head, 8);
    std::memcpy(block_.data() + 8, message, length);
    ASSERT_EQ(1, VNSend_InsUpdDelMsg(&st_, task_, nullptr, block_.data(), nullptr, nullptr, id,
                                     nullptr, nullptr, sess_, dl_, dc_, &sub_.context, nullptr,
                                     nullptr, nullptr, &flag))
        << std::hex << st_.SpcRC;
  }

  TableBuilder t_{"ORDERS", "SALES"};
  SubscriptionRecord record_{};
  ztest::SubscriptionSet sub_;
  Change c_;
  TableMappingState state_{};
  TableMapping mapping_{};
  Bytes block_;
};

TEST_F(ChangesRoad, TheTranscriptRebuildsEveryRow) {
  ASSERT_NO_FATAL_FAILURE(OpenRoad());
  ASSERT_NO_FATAL_FAILURE(Describe());
  // Taken after Describe, whose messages use the same link but are not counted in sub_.statistics.
  CdcLinkDirection& out = road_.data->direction[1];
  const uint64_t before = out.bytesSent;
  std::mt19937 rng(38);
  std::map<std::string, Bytes> source;
  int nextKey = 0, commits = 0;
  for (int i = 1; i <= 1000; ++i) {
    // Half inserts, a quarter updates, a quarter deletes.
    const int r = static_cast<int>(rng() % 4);
    // Draws 0 and 1 insert, 2 updates and 3 deletes. Below 20 rows each draw inserts, so there is
    // always a row to pick for the other two.
    const int what = source.size() < 20 || r < 2 ? 0 : r - 1;
    if (what == 0) {
      char key[16];
      std::snprintf(key, sizeof key, "K%07d", nextKey++ % 10000000);
      source[key] = MakeRow(key, rng);
      ASSERT_NO_FATAL_FAILURE(Publish(CDC_GWD_INSERT, source[key]));
    } else {
      auto it = source.begin();
      std::advance(it, rng() % source.size());
      if (what == 1) {
        Bytes changed = MakeRow(it->first, rng);
        // Bytes 30 to 48 are QTY, CODE, PRICE and WEIGHT, so in half of the updates only NAME can
        // differ. If the name also comes out equal, Publish sends nothing and the replica is still
        // right.
        if (rng() % 2) std::memcpy(&changed[30], &it->second[30], 19);  // some columns kept
        ASSERT_NO_FATAL_FAILURE(Publish(CDC_GWD_UPDATE, it->second, changed));
        // Stored after publishing, since the old row is the before image.
        it->second = changed;
      } else {
        ASSERT_NO_FATAL_FAILURE(Publish(CDC_GWD_DELETE, it->second));
        source.erase(it);
      }
    }
    if (i % 50 == 0) {
      ASSERT_EQ(1, VNSend_GWD_COMMIT(&st_, task_, &c_.position, 0, 0, &c_.header, sess_, dl_, dc_,
                                     &sub_.context, kChangeStamp))
          << std::hex << st_.SpcRC;
      ++commits;
    }
  }
  std::vector<Bytes> refresh;
  for (int i = 0; i < 600; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "R%07d", i % 10000000);
    refresh.push_back(MakeRow(key, rng));
    c_.Images(CDC_CHANGE_INSERT, refresh.back());
    ASSERT_EQ(1, VNSend_GrpRefreshRecMsg(&st_, task_, &c_.position, &c_.identity, &c_.images,
                                         &c_.header, CDC_GWD_GROUP_REFRESH, kTableId, nullptr,
                                         sess_, dl_, dc_, &sub_.context, &mapping_, kChangeStamp,
                                         t_.context(), 0))
        << i << std::hex << " " << st_.SpcRC;
  }
  // The closing call, with 1 as its last argument. c_ still holds the last row, but the comparison
  // with exactly 600 rows shows that this call adds none.
  ASSERT_EQ(1, VNSend_GrpRefreshRecMsg(&st_, task_, &c_.position, &c_.identity, &c_.images,
                                       &c_.header, CDC_GWD_GROUP_REFRESH, kTableId, nullptr, sess_,
                                       dl_, dc_, &sub_.context, &mapping_, kChangeStamp,
                                       t_.context(), 1));
  EXPECT_EQ(out.bytesSent - before, sub_.statistics.bytesSent)
      << "what the transport took for the changes, commits and refresh";

  // The replica, rebuilt from the peer's transcript.
  std::map<std::string, Bytes> replica;
  std::vector<Bytes> refreshed;
  std::set<std::pair<uint64_t, uint32_t>> coalescedFrames;
  std::vector<transcript::Payload> payloads;
  peer_.TranscriptWhen([&](const std::vector<std::string>& lines) {
    // Assigned afresh on each call, so no payload is counted twice. The refresh is sent last,
    // which makes its 600 rows the sign that the changes have been received too.
    payloads = transcript::Payloads(lines);
    size_t rows = 0;
    for (const transcript::Payload& p : payloads)
      if (p.id == CDC_GWD_GROUP_REFRESH && p.Find(98) != nullptr) rows += p.Find(98)->elements.size();
    return rows >= 600;
  });
  for (const transcript::Payload& p : payloads) {
    // A set of connection and sequence number, so the many messages of one frame count once.
    if (p.coalesced) coalescedFrames.insert({p.conn, p.seq});
    if (p.id == CDC_GWD_INSERT) {
      const Bytes row = Rebuild(Elements(p.Find(3)), {});
      replica[std::string(row.begin(), row.begin() + 8)] = row;
    } else if (p.id == CDC_GWD_UPDATE) {
      const Bytes old = Rebuild(Elements(p.Find(5)), {});
      const std::string key(old.begin(), old.begin() + 8);
      ASSERT_EQ(old, replica[key]) << "the before image is the row the replica holds";
      // Unchanged columns are absent from the after image and are filled in from the before image.
      replica[key] = Rebuild(Elements(p.Find(3)), old);
    } else if (p.id == CDC_GWD_DELETE) {
      const Bytes old = Rebuild(Elements(p.Find(5)), {});
      replica.erase(std::string(old.begin(), old.begin() + 8));
    } else if (p.id == CDC_GWD_GROUP_REFRESH) {
      for (const auto& [n, hex] : p.Find(98)->elements) {
        Bytes nested;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) nested.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // Each element of field 98 is a whole row, itself encoded as an array, so it is unpacked a
        // second time before the rebuild.
        refreshed.push_back(Rebuild(NestedElements(nested), {}));
      }
    }
  }
  // Guards the comparison below, which two empty maps would also pass.
  EXPECT_GT(source.size(), 100u);
  EXPECT_EQ(source.size(), replica.size());
  EXPECT_TRUE(source == replica) << "every row rebuilt column by column";
  EXPECT_EQ(refresh, refreshed);
  EXPECT_EQ(static_cast<size_t>(commits), coalescedFrames.size())
      << "each commit's records fit one coalesced frame";
}

}  // namespace
