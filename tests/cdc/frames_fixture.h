// The fixture of the frame tests: a session, a link and a conversation whose link directions
// are connections of the fault-injecting module ZUKSKA to a listening socket of the test on
// 127.0.0.1, whose accepted ends show the bytes that went over the wire; the module's control
// entries; and the protocol's waits scaled down.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cdc/cdc_fixture.h"
#include "messaging/wire_bytes.h"
#include "zuk_transport.h"

namespace ztest {

using Bytes = std::vector<uint8_t>;

// The send and receive of the frame layer and the control entries of ZUKSKA.
struct FrameOps {
  int (*send)(StatusBlock*, TSK*, uint16_t, CdcConversation*, CdcLink*, uint8_t*, uint32_t,
              uint32_t, uint32_t, uint32_t*) = Hook<decltype(send)>("VNV5Send");
  int (*recv)(StatusBlock*, TSK*, uint16_t, CdcLink*, uint32_t*, uint32_t, uint32_t) =
      Hook<decltype(recv)>("VNV5Recv");
  void (*scale)(uint32_t) = Hook<decltype(scale)>("CdcSetWaitScale");
};

struct Ska {
  void (*reset)() = nullptr;
  void (*budget)(int64_t) = nullptr;
  void (*chunk)(uint64_t) = nullptr;
  void (*pieces)(const uint64_t*, uint64_t) = nullptr;
  void (*close)() = nullptr;
  void (*discard)(int) = nullptr;
  void (*shortPuts)(uint64_t) = nullptr;
  uint64_t (*putCount)() = nullptr;
  uint64_t (*putAt)(uint64_t, uint8_t*, uint64_t) = nullptr;
  void Bind(uint64_t service) {
    const uint64_t module = reinterpret_cast<SRV*>(service)->ulModule;
    auto get = [&](const char* name, auto& f) {
      void* p = nullptr;
      if (fpMapEntryPoint(module, 0, name, &p)) f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(p);
    };
    get("SkaReset", reset);
    get("SkaBudget", budget);
    get("SkaChunk", chunk);
    get("SkaPieces", pieces);
    get("SkaClose", close);
    get("SkaDiscard", discard);
    get("SkaShort", shortPuts);
    get("SkaPutCount", putCount);
    get("SkaPutAt", putAt);
  }
  std::vector<Bytes> Puts() {
    std::vector<Bytes> out;
    for (uint64_t i = 0; i < putCount(); ++i) {
      Bytes b(putAt(i, nullptr, 0));
      putAt(i, b.data(), b.size());
      out.push_back(b);
    }
    return out;
  }
};

// Everything the fault transport took since the last call (it then forgets; its budget goes
// back to no limit).
inline Bytes WireOf(Ska& ska) {
  Bytes all;
  for (const Bytes& p : ska.Puts()) all.insert(all.end(), p.begin(), p.end());
  ska.reset();
  return all;
}

inline uint32_t Be32(const uint8_t* p) {
  return zuk::wire::loadBE32(p);
}

class CdcFrames : public CdcTest {
 protected:
  void SetUp() override {
    // The fault module lives in a directory of its own.
    setenv("ZUK_MODULE_PATH", ZUK_CDC_MODULE_DIR, 1);
    CdcTest::SetUp();
    ASSERT_NE(nullptr, frames_.send);
    frames_.scale(1);  // 90 s become 90 ms
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(listener_, 8));
    socklen_t n = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    address_ = "SKT/127.0.0.1/" + std::to_string(ntohs(a.sin_port));
    MakeLink();
  }
  void TearDown() override {
    for (CdcLink* l : links_) {
      StatusBlock st;
      for (CdcLinkDirection& d : l->direction)
        if (d.session != CDC_NO_HANDLE) VCClose(&st, &l->service, &d.session);
      if (l->service != CDC_NO_HANDLE) VCDeReg(&st, &l->service);
    }
    for (int fd : peers_) close(fd);
    if (listener_ >= 0) close(listener_);
    frames_.scale(1000);
    CdcTest::TearDown();
  }

  // A session, a link with both directions connected, and a conversation on it; the
  // accepted ends of the out and in directions in out_ and in_.
  void MakeLink(uint32_t coalescing = 4096) {
    ZukCaptureParameters(&capture_)->coalescingSize = coalescing;
    ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &sess_, 1, address_.c_str(), 0));
    ASSERT_EQ(1, world_.ops.allocLink(&st_, task_, &linkSlot_));
    ASSERT_EQ(1, world_.ops.allocConv(&st_, task_, &convSlot_, 1));
    link_ = VNGetLinkCBBySlot(&st_, task_, linkSlot_);
    links_.push_back(link_);
    CdcSession* s = VNGetSessCBBySlot(&st_, task_, sess_);
    s->linkSlot = linkSlot_;
    link_->sessionSlot = sess_;
    conv_ = world_.ops.convBySlot(&st_, task_, convSlot_);
    conv_->sessionSlot = sess_;
    conv_->controlLinkSlot = conv_->dataLinkSlot = linkSlot_;
    conv_->peerConversationNumber = 0x01020304;
    conv_->conversationId = 2;  // the same in every link of a test
    conv_->subId = 77;
    ASSERT_EQ(1, world_.ops.connOpen(&st_, task_, address_.c_str(), &link_->service,
                                     &link_->direction[1].session, 1, 0))
        << std::hex << st_.SpcRC;
    out_ = Accept();
    ASSERT_EQ(1, world_.ops.connOpen(&st_, task_, address_.c_str(), &link_->service,
                                     &link_->direction[0].session, 1, 0));
    in_ = Accept();
    ska_.Bind(link_->service);
    ASSERT_NE(nullptr, ska_.reset);
    ska_.reset();
  }
  int Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    int fd = accept(listener_, nullptr, nullptr);
    peers_.push_back(fd);
    return fd;
  }
  // Everything that arrives on fd until it has been quiet for 100 ms (at most 5 s).
  static Bytes Drain(int fd) {
    Bytes got;
    uint8_t buf[65536];
    for (int rounds = 0; rounds < 50; ++rounds) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  // Sends a payload message of that id and length (bytes counting up from seed) on the out
  // direction of the data link (code 4).
  int Send(uint32_t id, uint32_t length, uint32_t callerValue = 5, uint8_t seed = 0,
           CdcConversation* conv = nullptr, uint16_t code = 4) {
    Bytes m(length == 0 ? 1 : length);
    for (uint32_t i = 0; i < length; ++i) m[i] = static_cast<uint8_t>(seed + i);
    uint32_t sent = 0;
    return frames_.send(&st_, task_, code, conv != nullptr ? conv : conv_, link_, m.data(),
                        length, id, callerValue, &sent);
  }

  FrameOps frames_;
  Ska ska_;
  std::string address_;
  int listener_ = -1;
  int out_ = -1, in_ = -1;
  std::vector<int> peers_;
  std::vector<CdcLink*> links_;
  uint32_t sess_ = 0, linkSlot_ = 0, convSlot_ = 0;
  CdcLink* link_ = nullptr;
  CdcConversation* conv_ = nullptr;
};

}  // namespace ztest
