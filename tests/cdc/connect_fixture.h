// The fixture of the connection tests: the apply target cdc_apply_peer started as a process
// of its own, and the capture side's link registry in control-table slot 40.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cdc/cdc_fixture.h"
#include "messaging/wire_bytes.h"
#include "zuk_tcmodule.h"
#include "zuk_transport.h"
#include "zuk_xlist.h"

namespace ztest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Get16(const uint8_t* p) { return zuk::wire::loadBE16(p); }
inline uint32_t Get32(const uint8_t* p) { return zuk::wire::loadBE32(p); }
inline void Put16(uint8_t* p, uint32_t v) { zuk::wire::storeBE16(p, static_cast<uint16_t>(v)); }
inline void Put32(uint8_t* p, uint32_t v) { zuk::wire::storeBE32(p, v); }

// The capture program's link registry: a block whose offset 32 holds a keyed list of entries
// (the sub id first) whose offset 40 points to a link record with the started flag at 548.
class LinkRegistry {
 public:
  void Install() {
    StatusBlock st;
    XLInitCTABLE(&st);
    list_ = XLCreateList(&st, XL_FUNC(XLAllocFn, XL_SLOT_MEM_ALLOC), XL_FUNC(XLFreeFn, XL_SLOT_MEM_FREE),
                         nullptr, XL_FUNC(XLKeyCopyFn, XL_SLOT_COPY_BYTES),
                         XL_FUNC(XLKeyCompareFn, XL_SLOT_COMPARE_BYTES), 4, 0, 0, 0);
    void* l = list_;
    std::memcpy(block_ + 32, &l, sizeof l);
    CTABLE->slot[CVT_SLOT_CDC_RECEIVE] = reinterpret_cast<uint64_t>(block_);
  }
  // A record for that sub id; its started flag.
  uint16_t* Add(uint32_t subId) {
    auto& e = entries_.emplace_back(new uint8_t[48]());
    auto& r = records_.emplace_back(new uint8_t[560]());
    std::memcpy(e.get(), &subId, 4);
    uint8_t* rec = r.get();
    std::memcpy(e.get() + 40, &rec, sizeof rec);
    StatusBlock st;
    XLAddEntry(&st, list_, e.get());
    return reinterpret_cast<uint16_t*>(rec + 548);
  }
  void Remove() {
    if (CTABLE != nullptr) CTABLE->slot[CVT_SLOT_CDC_RECEIVE] = 0;
    StatusBlock st;
    if (list_ != nullptr) {
      for (auto& e : entries_) XLRemoveEntry(&st, list_, e.get());
      XLDeleteList(&st, list_);
    }
    list_ = nullptr;
  }

 private:
  alignas(8) uint8_t block_[64] = {};
  XLST* list_ = nullptr;
  std::vector<std::unique_ptr<uint8_t[]>> entries_, records_;
};

// The apply target cdc_apply_peer as a process of its own (fork and exec), listening on
// 127.0.0.1 with a port of the system's choice; its stdout and transcript are files.
class ApplyPeer {
 public:
  ApplyPeer() {
    char dir[] = "/tmp/cdcpeerXXXXXX";
    dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
    stdout_ = dir_ + "/stdout";
    transcript_ = dir_ + "/transcript";
  }
  ~ApplyPeer() {
    Stop();
    std::remove(stdout_.c_str());
    std::remove(transcript_.c_str());
    rmdir(dir_.c_str());
  }
  // Starts the peer; the address the capture side opens, or empty.
  std::string Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {ZUK_CDC_APPLY_PEER, "--listen", "127.0.0.1:0",
                                     "--transcript", transcript_};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const std::string prefix = "cdc_apply_peer listening on 127.0.0.1:";
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(stdout_);
      std::string line;
      if (std::getline(in, line) && line.rfind(prefix, 0) == 0 && in.good())
        return "TCP/127.0.0.1/" + line.substr(prefix.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  }
  // Ends the peer with SIGTERM; its exit status (-1 when it did not end within 5 s).
  int Stop() {
    if (pid_ <= 0) return exit_;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  std::vector<std::string> Transcript() const {
    std::vector<std::string> lines;
    std::ifstream in(transcript_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The transcript once done(lines) holds (polled for at most 3 s): as it stands then.
  template <typename Done>
  std::vector<std::string> TranscriptWhen(Done done) const {
    std::vector<std::string> lines = Transcript();
    for (int i = 0; i < 300 && !done(lines); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = Transcript();
    }
    return lines;
  }
  // The transcript's control lines, as (request id, result) pairs.
  std::vector<std::pair<std::string, int>> Controls() const {
    std::vector<std::pair<std::string, int>> out;
    for (const std::string& l : Transcript()) {
      if (l.find("\"event\":\"control\"") == std::string::npos) continue;
      const size_t id = l.find("\"id\":\"") + 6;
      const size_t result = l.find("\"result\":") + 9;
      out.emplace_back(l.substr(id, 6), std::atoi(l.c_str() + result));
    }
    return out;
  }

 private:
  std::string dir_, stdout_, transcript_;
  pid_t pid_ = -1;
  int exit_ = -1;
};

// A listener that takes connections and answers nothing.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    address_ = "TCP/127.0.0.1/" + std::to_string(ntohs(a.sin_port));
  }
  ~Listener() {
    for (int c : accepted_) close(c);
    close(fd_);
  }
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -1;
    const int c = accept(fd_, nullptr, nullptr);
    accepted_.push_back(c);
    return c;
  }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
  std::vector<int> accepted_;
};

// Reads a START_LINK_3 from the connection and answers it with a START_LINK_4; false when
// the request does not come whole or the answer cannot be written.
inline bool AnswerStartLink(int fd) {
  uint8_t f[49];
  if (read(fd, f, sizeof f) != 49) return false;
  uint8_t a[39] = {};
  Put32(a, 0x80000000u | 39);
  Put16(a + 4, 26);
  Put32(a + 6, Get32(f + 6) + 1);
  Put16(a + 26, 0xDCDC);
  return write(fd, a, sizeof a) == 39;
}

// The capture side of the connection tests: a fresh control table with the link registry in
// slot 40, the protocol's waits scaled down, and the receive of the capture side.
class CdcConnect : public CdcTest {
 protected:
  void SetUp() override {
    CdcTest::SetUp();
    scale_(50);  // 15 s waits become 750 ms
    ASSERT_NE(nullptr, Anchor());
    registry_.Install();
  }
  void TearDown() override {
    registry_.Remove();
    scale_(1000);
    CdcTest::TearDown();
  }
  // One receive of the capture side; the event kind (0 on failure).
  uint64_t Receive(uint32_t sess, uint32_t* sub = nullptr, int* rc = nullptr) {
    uint64_t session = 0, kind = 0, *signal = nullptr, *wait = nullptr;
    uint32_t link = 0, length = 0, subId = 0;
    uint8_t* frame = nullptr;
    uint16_t control = 0;
    const int r = VNV5GetAny(&st_, task_, &session, sess, &link, &frame, &length, &signal, &wait,
                             &kind, &control, &subId);
    if (sub != nullptr) *sub = subId;
    if (rc != nullptr) *rc = r;
    return r ? kind : 0;
  }
  // Receives until done() holds (at most 3 s).
  template <typename Done>
  bool ReceiveUntil(uint32_t sess, Done done) {
    for (int i = 0; i < 600 && !done(); ++i)
      if (Receive(sess) == ZUK_EV_NOTHING) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }

  // The capture side's blocks of one connection to an apply target.
  struct Opened {
    uint32_t sess = CDC_NO_SLOT, cc = CDC_NO_SLOT, dl = CDC_NO_SLOT, dc = CDC_NO_SLOT;
    CdcLink* control = nullptr;
    CdcLink* data = nullptr;
    CdcConversation* controlConv = nullptr;
    CdcConversation* dataConv = nullptr;
  };
  // Opens session, control link, control conversation, data link and data conversation in
  // the order a capture program opens them, receiving until each answer is in; the data
  // link's sub id is registered first. Fails the test (fatally) when a step fails.
  void Open(const std::string& address, uint32_t subId, Opened* o) {
    *registry_.Add(subId) = 0;
    uint32_t link = CDC_NO_SLOT, bytes = 0;
    ASSERT_EQ(1, VNOpenCntl(&st_, task_, 0, address.c_str(), "TAG", &o->sess, &link, subId, 1, &bytes))
        << std::hex << st_.SpcRC;
    ASSERT_EQ(1, VNCConvOpen(&st_, task_, &o->cc, o->sess, "ABCD", subId, &bytes));
    ASSERT_EQ(1, VNOpenData(&st_, task_, 0, 0, address.c_str(), "TAG", subId, o->sess, &o->dl, 0));
    ASSERT_EQ(1, VNSend_Expand_Link_1(&st_, task_, nullptr, 0, o->sess, o->dl, "ABCD", 0xFFFFFFFFu, &bytes));
    o->data = VNGetLinkCBBySlot(&st_, task_, o->dl);
    ASSERT_NE(nullptr, o->data);
    ASSERT_TRUE(ReceiveUntil(o->sess, [&] {
      return o->data->peerValue[2] != 0 && o->data->direction[0].state == 5 && o->data->direction[1].state == 5;
    }));
    ASSERT_EQ(1, VNDLinkOpen(&st_, task_, 0, o->dl, 4, 0, &bytes));
    ASSERT_EQ(1, VNDConvOpen(&st_, task_, &o->dc, o->dl, "ABCD", subId));
    o->controlConv = world_.ops.convBySlot(&st_, task_, o->cc);
    o->dataConv = world_.ops.convBySlot(&st_, task_, o->dc);
    ASSERT_TRUE(o->controlConv != nullptr && o->dataConv != nullptr);
    ASSERT_TRUE(ReceiveUntil(o->sess, [&] { return o->controlConv->state == 5 && o->dataConv->state == 5; }));
    o->control = VNGetLinkCBBySlot(&st_, task_, VNGetSessCBBySlot(&st_, task_, o->sess)->linkSlot);
  }
  // A simple-mode session whose control link and data link the target accepted, and a data
  // conversation: the accepted ends of CDO and CDI in cdo and cdi.
  struct SimpleData {
    uint32_t sess = 0, link = CDC_NO_SLOT, dl = CDC_NO_SLOT, dc = CDC_NO_SLOT;
    int cdo = -1, cdi = -1;
  };
  void OpenSimpleWithData(Listener& target, SimpleData* o) {
    uint32_t bytes = 0;
    ASSERT_EQ(1, VNOpenCntl(&st_, task_, 5, target.address().c_str(), nullptr, &o->sess, &o->link, 3, 0, &bytes));
    ASSERT_GE(target.Accept(), 0);
    ASSERT_EQ(1, VNOpenData(&st_, task_, 0, 0, target.address().c_str(), nullptr, 9, o->sess, &o->dl, 0))
        << std::hex << st_.SpcRC;
    o->cdo = target.Accept();
    o->cdi = target.Accept();
    ASSERT_GE(o->cdo, 0);
    ASSERT_GE(o->cdi, 0);
    ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, &o->dc, 1));
  }
  // Whether the other end closes the connection (read until it does, at most 20 s).
  static bool EndsFromTheOtherSide(int fd) {
    uint8_t b[256];
    ssize_t n = 1;
    for (int i = 0; i < 20 && n > 0; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) != 1) break;
      n = read(fd, b, sizeof b);
    }
    return n == 0;
  }
  // Closes the out direction and the registration of a simple-mode control link.
  void CloseControlSide(uint32_t linkSlot) {
    StatusBlock ig;
    CdcLink* l = VNGetLinkCBBySlot(&ig, task_, linkSlot);
    if (l == nullptr) return;
    VCClose(&ig, &l->service, &l->direction[1].session);
    VCDeReg(&ig, &l->service);
  }
  // Closes what Open opened; the result of VNCloseConns.
  int Close(Opened* o) {
    uint32_t bytes = 0;
    const int rc = VNCloseConns(&st_, task_, 0xFFFFFFFFu, &o->sess, &o->cc, &o->dc, &o->dl, "TAG", &bytes);
    Receive(o->sess);
    StatusBlock ig;
    VNScanAndFree(&ig, task_);
    return rc;
  }

  void (*scale_)(uint32_t) = Hook<void (*)(uint32_t)>("CdcSetWaitScale");
  LinkRegistry registry_;
};


}  // namespace ztest
