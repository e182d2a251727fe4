// Change-record throughput: 10^6 changes of a 20-column table (rows of 200 to 400 bytes)
// built and sent with the change-record functions, committed every 1, 10 or 100 changes, into
// the fault-injecting transport ZUKSKA in discard mode ("Changes/1", "/10", "/100"), and over
// loopback TCP to cdc_apply_peer, which decodes every field ("ChangesTcp/100"). Every case
// reports records_per_s and pool_allocs_per_record (pool allocations after the warm-up, per
// record); the discard cases also puts_per_commit (frames the transport was handed per
// commit). Rates are per wall-clock second. The trace level is 8: no trace is formatted per
// record.
//
//   cdc_bench --benchmark_out=FILE --benchmark_out_format=json
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>

#include "cdc/changes_frames.h"
#include "cdc/connect_fixture.h"
#include "cdc/senders_fixture.h"

namespace {

using namespace ztest;

// One subscription id goes into the subscription record, the conversation and every open call, so
// both roads and the messages agree on it.
constexpr uint32_t kSub = 21;
constexpr uint32_t kTableId = 7;
// A multiple of 1, 10 and 100, so the warm-up ends right after a commit in each registered case.
constexpr int kWarmUp = 2000;

// The hook hands out an untyped pointer, so the cast must match the counter's real type. Run loads
// through the result directly and needs a live counter.
std::atomic<uint64_t>* PoolCounter() {
  return static_cast<std::atomic<uint64_t>*>(ZukTestHook("PoolAllocations"));
}

// The process's capture task: a control table, the capture definition (trace level 8, 32 KiB
// coalescing) and a task element, the link registry and the table of 20 columns.
class Capture {
 public:
  // Opens no connection: DiscardLink or PeerRoad must succeed before Change, Commit or the two
  // totals are used, since out_ is null until then.
  Capture() {
    VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE");
    CdcWorld::Define(&capture_, "WUQCAP01", "CAPTURE", 8, 0, 32768);
    world_.Install({&capture_});
    task_ = world_.Task(&capture_);
    VNGetAnchor(&st_, task_);
    registry_.Install();
    // 10 CHAR(8), 3 INTEGER, 2 SMALLINT, 2 DECIMAL(9,2), 2 VARCHAR(40) and a last VARCHAR(200)
    // that ends the row: 192 fixed bytes and 8 to 208 more.
    int16_t at = 0;
    // The running offset at lays the columns end to end: CHAR from 0, INTEGER from 80, SMALLINT
    // from 92, DECIMAL from 96, VARCHAR(40) from 106. A VARCHAR field is two bytes wider than its
    // value, for the length prefix.
    for (int i = 0; i < 10; ++i, at += 8) Add(452, 'C', at, 8, 8);
    for (int i = 0; i < 3; ++i, at += 4) Add(496, 'F', at, 4, 4);
    for (int i = 0; i < 2; ++i, at += 2) Add(500, 'H', at, 2, 2);
    for (int i = 0; i < 2; ++i, at += 5) Add(484, 'P', at, 5, 5, 9);
    for (int i = 0; i < 2; ++i, at += 42) Add(448, 'V', at, 42, 40);
    Add(448, 'V', at, 202, 200);
    // Offset 190, where the last column's length prefix starts. MakeRow fills the rows by the same
    // offsets as literals, so a change to the columns above has to be made there too.
    last_ = at;
    table_.columns()[0].keySequence = 1;
    // The mapping and the subscription context point at members of this object, so a Capture has
    // to stay where it was built.
    mapping_.state = &state_;
    record_ = ztest::Subscription(kSub);
    sub_.context.subscription = &record_;
    // The fixed seed gives each Capture of the program the same 64 rows, which keeps the cases
    // comparable.
    std::mt19937 rng(1);
    for (Bytes& r : rows_) r = MakeRow(rng);
  }
  // Takes the two installations back in reverse order.
  ~Capture() {
    registry_.Remove();
    world_.Remove();
  }

  // A link of the fault transport whose puts are dropped: both directions connected to a
  // listener of this process.
  bool DiscardLink() {
    setenv("ZUK_MODULE_PATH", ZUK_CDC_MODULE_DIR, 1);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0)
      return false;
    // The bind left the port at zero, so the system chose a free one. It has to be read back here
    // before the address text is made.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    const std::string address = "SKT/127.0.0.1/" + std::to_string(ntohs(a.sin_port));
    CdcOps& ops = world_.ops;
    if (!ops.allocSess(&st_, task_, &sess_, 1, address.c_str(), 0) || !ops.allocLink(&st_, task_, &link_) ||
        !ops.allocConv(&st_, task_, &conv_, 1))
      return false;
    CdcLink* l = VNGetLinkCBBySlot(&st_, task_, link_);
    // No opening exchange runs on this road, so session, link and conversation are tied together
    // by hand through their slots. One link serves as both control and data link.
    VNGetSessCBBySlot(&st_, task_, sess_)->linkSlot = link_;
    l->sessionSlot = sess_;
    CdcConversation* c = ops.convBySlot(&st_, task_, conv_);
    c->sessionSlot = sess_;
    c->controlLinkSlot = c->dataLinkSlot = link_;
    c->subId = kSub;
    // Opening and accepting alternate on one thread. That works because a TCP connection completes
    // from the listen backlog before accept is called.
    for (int d : {1, 0}) {
      if (!ops.connOpen(&st_, task_, address.c_str(), &l->service, &l->direction[d].session, 1, 0)) return false;
      accepted_.push_back(accept(listener_, nullptr, nullptr));
    }
    // The service comes from connOpen, so the transport can be bound only after the loop.
    ska_.Bind(l->service);
    ska_.reset();
    ska_.discard(1);
    out_ = &l->direction[1];
    return true;
  }

  // The whole road to cdc_apply_peer over loopback TCP.
  bool PeerRoad() {
    scale_(50);
    const std::string address = peer_.Start({"--trace-level", "20", "--payload-lines", "0"});
    if (address.empty()) return false;
    *registry_.Add(kSub) = 0;
    uint32_t link = CDC_NO_SLOT, bytes = 0, cc = 0;
    // The order matters: the first call yields the session that the later ones take, and the third
    // yields the data link that the expansion needs. The control link stays local because nothing
    // later uses it.
    if (!VNOpenCntl(&st_, task_, 0, address.c_str(), "TAG", &sess_, &link, kSub, 1, &bytes) ||
        !VNCConvOpen(&st_, task_, &cc, sess_, "ABCD", kSub, &bytes) ||
        !VNOpenData(&st_, task_, 0, 0, address.c_str(), "TAG", kSub, sess_, &link_, 0) ||
        !VNSend_Expand_Link_1(&st_, task_, nullptr, 0, sess_, link_, "ABCD", 0xFFFFFFFFu, &bytes))
      return false;
    CdcLink* data = VNGetLinkCBBySlot(&st_, task_, link_);
    // The data conversation is opened only after the peer's answers have brought both directions
    // of the link to state 5.
    if (!ReceiveUntil([&] {
          return data->peerValue[2] != 0 && data->direction[0].state == 5 && data->direction[1].state == 5;
        }))
      return false;
    if (!VNDLinkOpen(&st_, task_, 0, link_, 4, 0, &bytes) || !VNDConvOpen(&st_, task_, &conv_, link_, "ABCD", kSub))
      return false;
    CdcConversation* dc = world_.ops.convBySlot(&st_, task_, conv_);
    CdcConversation* ccb = world_.ops.convBySlot(&st_, task_, cc);
    if (!ReceiveUntil([&] { return dc->state == 5 && ccb->state == 5; })) return false;
    // Only the data link's sending direction is counted, not the control link's traffic.
    out_ = &data->direction[1];
    return true;
  }

  // One change (an insert, or an update of the row before it) built and sent.
  bool Change(uint64_t i) {
    // Change 0 inserts row 0; change 1 is an update with images from rows 1 and 2. The index wraps
    // at 64, so change 63 pairs row 63 with row 0.
    const Bytes& a = rows_[i % kRows];
    const Bytes& b = rows_[(i + 1) % kRows];
    const bool update = (i & 1) != 0;
    change_.images.kind = update ? CDC_CHANGE_UPDATE : CDC_CHANGE_INSERT;
    change_.images.imageA = a.data();
    change_.images.lengthA = static_cast<uint32_t>(a.size());
    change_.images.imageB = update ? b.data() : nullptr;
    change_.images.lengthB = update ? static_cast<uint32_t>(b.size()) : 0;
    const uint32_t id = update ? CDC_GWD_UPDATE : CDC_GWD_INSERT;
    uint16_t flag = 1;
    uint8_t* message = nullptr;
    uint32_t length = 0;
    if (!VNBuild_InsUpdDelMsg(&st_, task_, &change_.position, &change_.identity, &change_.images,
                              &change_.header, id, kTableId, nullptr, &sub_.context, &mapping_,
                              kChangeStamp, table_.context(), &flag, &message, &length))
      return false;
    // A flag cleared by the build means nothing is to be sent. That still counts as success, so
    // Run counts the record.
    if (flag == 0) return true;
    // The message block: the message's offset from the block's start and its length, then
    // the message placed behind them.
    const uint32_t head[2] = {8, length};
    // The offset 8 is the size of the head itself: a message of 300 bytes fills bytes 8 to 307.
    // The block is reused for each change and has room for a message of 65536 bytes.
    std::memcpy(block_.data(), head, 8);
    std::memcpy(block_.data() + 8, message, length);
    return VNSend_InsUpdDelMsg(&st_, task_, nullptr, block_.data(), nullptr, nullptr, id, nullptr, nullptr,
                               sess_, link_, conv_, &sub_.context, nullptr, nullptr, nullptr, &flag) == 1;
  }
  bool Commit() {
    return VNSend_GWD_COMMIT(&st_, task_, &change_.position, 0, 0, &change_.header, sess_, link_, conv_,
                             &sub_.context, kChangeStamp) == 1;
  }
  // Both totals run from the opening of the link, so Run subtracts a reading taken after the
  // warm-up.
  uint64_t FramesSent() const { return out_->sendCalls; }
  uint64_t BytesSent() const { return out_->bytesSent; }

 private:
  static constexpr int kRows = 64;
  // Names run from COL0 to COL19 in order of the calls. The closing 2 is the scale of the DECIMAL
  // columns and is passed for the other types too.
  void Add(int16_t type, char stored, int16_t at, int16_t field, int16_t value, int16_t precision = 0) {
    names_.push_back("COL" + std::to_string(names_.size()));
    table_.Add({names_.back().c_str(), type, stored, at, field, value, precision, 2});
  }
  Bytes MakeRow(std::mt19937& rng) {
    const uint32_t tail = 8 + rng() % 201;
    // Zero filling matters: the high length bytes and the unused ends of the two VARCHAR(40)
    // fields are not written later.
    Bytes r(static_cast<size_t>(last_) + 2 + tail, 0);
    for (int i = 0; i < 80; ++i) r[i] = static_cast<uint8_t>('A' + rng() % 26);
    // Clearing the top bit of each byte keeps the integers non-negative in either byte order.
    for (int i = 80; i < 96; ++i) r[i] = static_cast<uint8_t>(rng() & 0x7F);
    // Packed decimal: two digits to a byte, each 0 to 9. The last low nibble of each value, at 100
    // and 105, is then replaced by the plus sign C, so 0x47 becomes 0x4C.
    for (int i = 96; i < 106; ++i) r[i] = static_cast<uint8_t>(0x10 * (rng() % 10) + rng() % 10);
    r[100] = static_cast<uint8_t>((r[100] & 0xF0) | 0xC);
    r[105] = static_cast<uint8_t>((r[105] & 0xF0) | 0xC);
    // The fields start at 106 and 148 and keep their full width whatever the value's length. A
    // length of 5 in the first puts 0 and 5 at 106 and 107 and text at 108 to 112.
    for (int v = 0; v < 2; ++v) {
      const size_t at = 106 + 42 * v;
      const uint32_t n = rng() % 41;
      r[at + 1] = static_cast<uint8_t>(n);
      for (uint32_t k = 0; k < n; ++k) r[at + 2 + k] = static_cast<uint8_t>('a' + rng() % 26);
    }
    r[last_] = static_cast<uint8_t>(tail >> 8);
    r[last_ + 1] = static_cast<uint8_t>(tail);
    for (uint32_t k = 0; k < tail; ++k) r[last_ + 2 + k] = static_cast<uint8_t>('a' + rng() % 26);
    return r;
  }
  template <typename Done>
  bool ReceiveUntil(Done done) {
    // Gives up after 600 receives. The idle pauses alone then come to 3 seconds, plus the time
    // spent inside the receives.
    for (int i = 0; i < 600 && !done(); ++i) {
      uint64_t session = 0, kind = 0, *signal = nullptr, *wait = nullptr;
      uint32_t link = 0, length = 0, subId = 0;
      uint8_t* frame = nullptr;
      uint16_t control = 0;
      const int r = VNV5GetAny(&st_, task_, &session, sess_, &link, &frame, &length, &signal, &wait,
                               &kind, &control, &subId);
      // A failed receive is treated like an empty one and tried again; after a real event the next
      // receive follows at once.
      if (!r || kind == ZUK_EV_NOTHING) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more because the last receive may have brought the awaited state.
    return done();
  }

  StatusBlock st_{};
  ServiceDefinition capture_{};
  CdcWorld world_;
  TSK* task_ = nullptr;
  LinkRegistry registry_;
  ApplyPeer peer_;
  Ska ska_;
  void (*scale_)(uint32_t) = Hook<void (*)(uint32_t)>("CdcSetWaitScale");
  int listener_ = -1;
  std::vector<int> accepted_;
  uint32_t sess_ = 0, link_ = 0, conv_ = 0;
  CdcLinkDirection* out_ = nullptr;
  std::vector<std::string> names_;
  TableBuilder table_{"ORDERS", "SALES"};
  int16_t last_ = 0;
  TableMappingState state_{};
  TableMapping mapping_{};
  SubscriptionRecord record_{};
  SubscriptionSet sub_;
  ztest::Change change_;
  Bytes rows_[kRows];
  Bytes block_ = Bytes(8 + 65536);
};

// Needs an opened road and an argument of at least 1, which serves as a divisor. The interval flag
// only decides whether puts_per_commit is reported.
void Run(benchmark::State& state, Capture& capture, bool interval) {
  const int64_t every = state.range(0);
  for (int i = 0; i < kWarmUp; ++i)
    if (!capture.Change(static_cast<uint64_t>(i)) || ((i + 1) % every == 0 && !capture.Commit())) {
      state.SkipWithError("warm-up failed");
      return;
    }
  // Closes a unit left open by the warm-up when the interval does not divide 2000.
  capture.Commit();
  std::atomic<uint64_t>* pool = PoolCounter();
  const uint64_t allocs = pool->load(std::memory_order_relaxed);
  const uint64_t frames = capture.FramesSent();
  const uint64_t bytes0 = capture.BytesSent();
  uint64_t n = 0, commits = 0;
  for (auto _ : state) {
    if (!capture.Change(n)) {
      state.SkipWithError("a change failed");
      break;
    }
    ++n;
    // The count is raised first, so an interval of 10 commits after changes 10, 20 and so on,
    // giving 100000 commits in a full run. Commit time is part of the measured time.
    if (static_cast<int64_t>(n % static_cast<uint64_t>(every)) == 0) {
      if (!capture.Commit()) {
        state.SkipWithError("a commit failed");
        break;
      }
      ++commits;
    }
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  // The divisor falls back to 1 when the very first change fails.
  state.counters["pool_allocs_per_record"] =
      static_cast<double>(pool->load(std::memory_order_relaxed) - allocs) / static_cast<double>(n ? n : 1);
  if (interval && commits > 0)
    state.counters["puts_per_commit"] =
        static_cast<double>(capture.FramesSent() - frames) / static_cast<double>(commits);
  if (commits > 0)
    state.counters["bytes_per_commit"] =
        static_cast<double>(capture.BytesSent() - bytes0) / static_cast<double>(commits);
}

void Changes(benchmark::State& state) {
  // Built anew for each case, outside the timed loop, so no case inherits another's pool or link
  // state.
  Capture capture;
  if (!capture.DiscardLink()) {
    state.SkipWithError("no link");
    return;
  }
  Run(state, capture, true);
}

void ChangesTcp(benchmark::State& state) {
  Capture capture;
  if (!capture.PeerRoad()) {
    state.SkipWithError("no road to cdc_apply_peer");
    return;
  }
  Run(state, capture, false);
}

// The fixed iteration count also spares the library's search for one, which would repeat the setup
// and warm-up with growing counts.
BENCHMARK(Changes)->Arg(1)->Arg(10)->Arg(100)->Iterations(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ChangesTcp)->Arg(100)->Iterations(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
