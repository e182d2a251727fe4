// The fixture of the connection tests: an apply target's passive side on a thread of the test
// (its own task element, a TCP registration on 127.0.0.1 with a port of the system's choice,
// VNV5GetAny2 in a loop with bounded waits, and the data-link completion an apply target
// does itself), the capture side's link registry in control-table slot 40, and the waits
// scaled down.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cdc/cdc_fixture.h"
#include "zuk_tcmodule.h"
#include "zuk_transport.h"
#include "zuk_xlist.h"

namespace ztest {

inline uint32_t Get16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t Get32(const uint8_t* p) { return (Get16(p) << 16) | Get16(p + 2); }
inline void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void Put32(uint8_t* p, uint32_t v) { Put16(p, v >> 16); Put16(p + 2, v); }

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

// The passive side: answers every control request through VNV5GetAny2 and completes the data
// link itself, as an apply target does.
class PassiveSide {
 public:
  explicit PassiveSide(ServiceDefinition* def) : def_(def) {}
  ~PassiveSide() { Stop(); }

  // Registers on 127.0.0.1 and starts the loop; the address the capture side opens.
  std::string Start() {
    std::atomic<int> ready{0};
    thread_ = std::thread([this, &ready] {
      CdcWorld w;
      task_ = w.Task(def_);
      StatusBlock st;
      uint64_t options = 0, sessions = 32;
      if (!VCReg(&st, &service_, "TCP/127.0.0.1/0", &options, &sessions, "CTABLE")) {
        ready = -1;
        return;
      }
      uint32_t port = 0, got = 0;
      uint64_t listener = ZUK_TCINFO_SERVICE;
      VCInfo(&st, &service_, &listener, 3, &port, sizeof port, &got);
      port_ = port;
      ready = 1;
      Loop();
      VCDeReg(&st, &service_);
    });
    for (int i = 0; i < 500 && ready == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready == 1 ? "TCP/127.0.0.1/" + std::to_string(port_) : std::string();
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The identifiers of the requests handled, in order, and the results of the steps.
  std::vector<std::pair<uint32_t, int>> Handled() {
    std::lock_guard<std::mutex> g(mu_);
    return handled_;
  }
  int Closed() const { return closed_; }

 private:
  void Loop() {
    std::vector<uint8_t> buf(66048);
    while (!stop_) {
      StatusBlock st;
      uint64_t session = 0, size = buf.size(), received = 0, kind = 0, wait = 20;
      const int rc = VNV5GetAny2(&st, task_, &service_, &session, &size, buf.data(), &received,
                                 &kind, &wait, 0);
      if (kind == ZUK_EV_CONNECT) {
        uint64_t accepted = 0;
        VCAccept(&st, &service_, &session, &accepted);
        connections_.push_back(session);
        continue;
      }
      if (kind == ZUK_EV_CLOSED) {
        closed_ += 1;
        continue;
      }
      if (kind == ZUK_EV_32) {
        const uint32_t id = Get16(&buf[26]);
        {
          std::lock_guard<std::mutex> g(mu_);
          handled_.emplace_back(id, rc);
        }
        if (!rc && id == 0xBFBF && Get16(&buf[38]) == 3) BindDataLink(buf.data(), session);
        continue;
      }
      if (rc && kind == ZUK_EV_DATA && received >= 28 && Get16(&buf[26]) == 0x8F8F)
        ExpandLink(buf.data(), session);
    }
  }
  // KZKI_MT_EXPAND_LINK_1: a passive link of the session, answered on the control link's
  // out direction.
  void ExpandLink(uint8_t* f, uint64_t session) {
    StatusBlock st;
    uint32_t slot = 0;
    CdcLink* control = VNGetLinkCBBySocket(&st, task_, service_, session, &slot);
    if (control == nullptr) return;
    static auto alloc = Hook<int (*)(StatusBlock*, TSK*, uint32_t*)>("VNAllocLink");
    uint32_t dataSlot = 0;
    if (!alloc(&st, task_, &dataSlot)) return;
    CdcLink* d = VNGetLinkCBBySlot(&st, task_, dataSlot);
    d->sessionSlot = control->sessionSlot;
    d->service = service_;
    d->linkType = 6;
    uint8_t a[52] = {};
    Put32(a, 0x80000000u | 52);
    Put16(a + 4, 26);
    Put32(a + 6, ++control->direction[1].sequence);
    Put32(a + 10, 0xFFFFFFFFu);
    Put32(a + 18, 0xFFFFFFFFu);
    a[22] = 0x20;
    a[23] = 0xFF;
    a[24] = 0x7F;
    Put16(a + 26, 0x8E8E);
    std::memcpy(a + 40, f + 38, 2);
    Put16(a + 44, dataSlot);
    Put32(a + 48, d->linkId);
    uint64_t n = 52, taken = 0, out = control->direction[1].session;
    VCPut(&st, &service_, &out, &n, a, &taken);
  }
  // The data link's OPEN_LINK_1 on CDO: CDO becomes the link's in direction, the other
  // connection that belongs to no link its out direction.
  void BindDataLink(const uint8_t* f, uint64_t session) {
    StatusBlock st;
    CdcLink* d = VNGetLinkCBBySlot(&st, task_, Get16(f + 34));
    if (d == nullptr || Get32(f + 40) != d->linkId) return;
    uint64_t other = 0;
    for (uint64_t c : connections_) {
      StatusBlock ig;
      if (c != session && VNGetLinkCBBySocket(&ig, task_, service_, c, nullptr) == nullptr) other = c;
    }
    if (other == 0) return;
    d->direction[0].session = session;
    d->direction[0].sequence = Get32(f + 6);
    d->direction[1].session = other;
    d->direction[0].state = d->direction[1].state = 8;
    d->state = 8;
    d->peerValue[0] = Get16(f + 28);
    d->peerValue[1] = Get16(f + 30);
    std::lock_guard<std::mutex> g(mu_);
    handled_.emplace_back(0xBFBF, 1);
  }

  ServiceDefinition* def_;
  TSK* task_ = nullptr;
  uint64_t service_ = 0;
  uint32_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::mutex mu_;
  std::vector<std::pair<uint32_t, int>> handled_;
  std::vector<uint64_t> connections_;
};

}  // namespace ztest
