// The network loop. One thread (the caller's) registers the listening service, accepts
// sessions and reads every message with VMGetAny; each session has a worker thread that runs
// its requests in order and sends the replies with VMMsgPut. A cancel is served by the
// reading thread at once (the running request is interrupted, queued ones of that statement
// are answered as cancelled), so that it overtakes the work it cancels. A fetch whose block is
// read ahead already, for a session whose worker has nothing to do, is answered by the reading
// thread itself: waking the worker would cost more than the send. Only the reading thread
// accepts and closes sessions: a worker that ends marks itself finished and is reaped.
#include "network.h"

#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "zuk_msgapi.h"
#include "zuk_tcmodule.h"
#include "zuk_transport.h"

namespace zds {

namespace {

std::atomic<bool> g_stop{false};

extern "C" void onSignal(int) {
  g_stop = true;
}

constexpr uint32_t kPollMs = 200;         // how often the loop looks at the stop flag
constexpr uint64_t kSessions = 256;       // sessions of the listening service
constexpr uint64_t kReceiveBuffer = 0x10000;

class Worker : public ReplySink {
 public:
  Worker(const ServerContext& ctx, uint64_t service, uint64_t session, uint32_t id)
      : service_(service), session_(session),
        core_(ctx, id, ServerHop{static_cast<uint32_t>(service), static_cast<uint32_t>(session)}) {
    thread_ = std::thread([this] { run(); });
  }
  ~Worker() override { stop(); }

  // A message for the session (the reading thread). A disconnect ends what runs and what is
  // queued before it at once: its client waits for none of it.
  void post(Received m) {
    const bool disconnect = m.kind == Received::Disconnect;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (disconnect)
        for (Item& item : queue_)
          if (item.message.kind == Received::Request) item.cancelled = true;
      queue_.push_back(Item{std::move(m), false});
      cv_.notify_one();
    }
    if (disconnect) core_.abandon();
  }
  // A fetch answered at once by the reading thread when the worker is idle and the block is
  // ready (Session::trySendReadAhead); the worker then reads the next block ahead. False: the
  // message was left alone, for post().
  bool answerAtOnce(const Received& m) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (busy_ || !queue_.empty() || stopping_ || closing_) return false;
      busy_ = true;  // the worker takes no item until the claim is given back
    }
    const bool answered = core_.trySendReadAhead(m, *this);
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    // Unanswered, nothing the worker waits for has changed (only a send can close the session).
    if (answered) {
      queue_.push_back(Item{Received{}, false, false, true});
      cv_.notify_one();
    }
    return answered;
  }
  // The peer has gone: the running request is interrupted at once, requests still queued are
  // not run (what else is queued, a disconnect, is), and the session ends.
  void peerClosed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(Item{Received{}, false, true});
      cv_.notify_one();
    }
    core_.abandon();
  }
  // A cancel: the running request is interrupted, queued requests of the statement are
  // answered as cancelled. A cancel that names its request by sequence number touches only
  // that one (the session answers it as cancelled when it comes later).
  void cancel(const Received& m) {
    const uint32_t sequence = CancelledSequence(m.header);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Item& item : queue_) {
        if (item.message.kind != Received::Request) continue;
        if (!m.header.target.empty() && item.message.sql.statementName != m.header.target) continue;
        if (sequence != 0 && item.message.header.origin[3] != sequence) continue;
        item.cancelled = true;
      }
    }
    core_.handle(m, *this);
  }
  // Ends the worker: whatever runs is interrupted, the session's work rolled back.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      cv_.notify_one();
    }
    core_.cancel("");
    if (thread_.joinable()) thread_.join();
  }
  bool finished() const { return finished_; }
  uint64_t session() const { return session_; }

  bool send(const Bytes& message) override {
    StatusBlock st;
    uint64_t length = message.size();
    if (VMMsgPut(&st, &service_, &session_, &length, message.data(), 0)) return true;
    std::fprintf(stderr, "zukdatasrv: session %u: send failed (SpcRC 0x%08X)\n", core_.id(),
                 st.SpcRC);
    closeSession();
    return false;
  }
  void closeSession() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    cv_.notify_one();
  }

 private:
  struct Item {
    Received message;
    bool cancelled;
    bool peerClosed = false;
    bool readAhead = false;  // the next block of the fetch the reading thread answered
  };

  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !busy_ && (stopping_ || closing_ || !queue_.empty()); });
        if (stopping_ || closing_) break;
        item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
      }
      if (item.peerClosed) break;
      bool goOn = true;
      if (item.readAhead)
        core_.readAhead();
      else
        goOn = item.cancelled ? core_.answerCancelled(item.message, *this)
                              : core_.handle(item.message, *this);
      if (!goOn || closing_) break;
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    core_.end();
    finished_ = true;
  }

  uint64_t service_, session_;
  Session core_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  // The session's core is in use by one thread other than for a cancel or an interrupt: the
  // worker while it runs an item (it stays set once the worker has ended), the reading thread
  // while it answers a fetch itself. Each sets it only while it is clear, under mutex_.
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> finished_{false};
};

class Listener {
 public:
  Listener(const ServerContext& ctx) : ctx_(ctx) {}

  bool open(const std::string& host, uint16_t port, uint32_t& actualPort) {
    StatusBlock st;
    const std::string address = "TCP/" + host + "/" + std::to_string(port);
    uint64_t options = 0, sessions = kSessions;
    if (!VCReg(&st, &service_, address.c_str(), &options, &sessions, "CTABLE")) {
      std::fprintf(stderr, "zukdatasrv: cannot listen on %s:%u (SpcRC 0x%08X)\n", host.c_str(),
                   port, st.SpcRC);
      return false;
    }
    uint64_t self = ZUK_TCINFO_SERVICE;
    uint32_t got = 0;
    actualPort = port;
    if (!VCInfo(&st, &service_, &self, 3, &actualPort, sizeof actualPort, &got)) actualPort = port;
    buffer_ = VMAlloc(&st, 0, kReceiveBuffer);
    length_ = ZUK_MSG1_SIZE + kReceiveBuffer;
    return buffer_ != nullptr;
  }

  void run() {
    while (!g_stop) {
      StatusBlock st;
      uint64_t session = 0, received = 0, kind = 0;
      const uint32_t wait = kPollMs;
      const int rc = VMGetAny(&st, &service_, &session, &length_, &buffer_, &received, &kind,
                              &wait, 0);
      reap();
      if (!rc) {
        // A stream that stopped or broke in the middle of a message is out of step.
        if (kind == ZUK_EV_DATA || st.SpcRC == ZUK_VM_INCOMPLETE || st.SpcRC == ZUK_VM_TOO_LONG ||
            st.SpcRC == ZUK_VM_BAD_LENGTHS || st.SpcRC == ZUK_VM_DECODE_FAILED)
          drop(session);
        else if (kind != ZUK_EV_NOTHING)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      switch (kind) {
        case ZUK_EV_CONNECT: {
          uint64_t accepted = 0;
          if (VCAccept(&st, &service_, &session, &accepted))
            workers_[accepted] = std::make_unique<Worker>(ctx_, service_, accepted, ++ids_);
          break;
        }
        case ZUK_EV_DATA: {
          auto it = workers_.find(session);
          if (it == workers_.end()) break;
          Received m = DecodeReceived(reinterpret_cast<const uint8_t*>(buffer_), received);
          if (m.kind == Received::Cancel) {
            it->second->cancel(m);
          } else if (!it->second->answerAtOnce(m)) {
            it->second->post(std::move(m));
          }
          break;
        }
        case ZUK_EV_CLOSED: {
          auto it = workers_.find(session);
          if (it != workers_.end()) it->second->peerClosed();
          break;
        }
        case ZUK_EV_RAW_GET:
        case ZUK_EV_RAW_POST:
          drop(session);
          break;
        default:
          break;
      }
    }
  }

  void close() {
    StatusBlock st;
    for (auto& [session, worker] : workers_) {
      worker->stop();
      uint64_t s = session;
      VCClose(&st, &service_, &s);
    }
    workers_.clear();
    if (buffer_ != nullptr) VMFree(&st, buffer_);
    buffer_ = nullptr;
    if (service_ != 0) VCDeReg(&st, &service_);
    service_ = 0;
  }

 private:
  // Ends a session from the server's side.
  void drop(uint64_t session) {
    auto it = workers_.find(session);
    if (it == workers_.end()) return;
    it->second->stop();
    workers_.erase(it);
    StatusBlock st;
    uint64_t s = session;
    VCClose(&st, &service_, &s);
  }
  // Closes the sessions whose workers have ended.
  void reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!it->second->finished()) {
        ++it;
        continue;
      }
      const uint64_t session = it->first;
      it->second->stop();
      it = workers_.erase(it);
      StatusBlock st;
      uint64_t s = session;
      VCClose(&st, &service_, &s);
    }
  }

  const ServerContext& ctx_;
  uint64_t service_ = 0;
  MSG1* buffer_ = nullptr;
  uint64_t length_ = 0;
  std::map<uint64_t, std::unique_ptr<Worker>> workers_;
  uint32_t ids_ = 0;
};

}  // namespace

int RunNetwork(const ServerContext& ctx, const std::string& host, uint16_t port) {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  Listener listener(ctx);
  uint32_t actual = 0;
  if (!listener.open(host, port, actual)) {
    listener.close();
    return 1;
  }
  std::printf("zukdatasrv listening on %s:%u\n", host.c_str(), actual);
  std::fflush(stdout);
  listener.run();
  listener.close();
  std::fprintf(stderr, "zukdatasrv: stopped\n");
  return 0;
}

}  // namespace zds
