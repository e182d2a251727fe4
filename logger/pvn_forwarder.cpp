// The event forwarder: the anchor in slot 51, the server list built from "PVNEVENTSERVERS"
// and followed when the parameter changes, one TCP session per server, and the delivery of
// each forwarded event. All of it runs on the log task's thread; the anchor's lock only lets
// others read the list and the counters.
//
// One transport service, client-only and with the forwarder's short waits, carries every
// server session. It is registered whenever a server is opened while it is not registered,
// and deregistered (which closes every session of it) only at the end, or once no server is
// connected any more.
#include "logger/pvn_forwarder.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "logger/logger_internal.h"
#include "zuk_cvt.h"
#include "zuk_platform.h"
#include "zuk_tcmodule.h"
#include "zuk_time.h"
#include "zuk_transport.h"

namespace zuklog {
namespace {

constexpr const char* kParameter = "PVNEVENTSERVERS";
constexpr const char* kFile = "AALCPVN";
constexpr uint64_t kSessions = 10;
constexpr uint64_t kMessageSize = 1024;
constexpr uint32_t kIsoCodePage = 819;
constexpr uint16_t kFlagForwardInfo = 0x3000;
constexpr uint32_t kPlainTrace = 0xFFFFFFFEu;
constexpr uint64_t kOptionOpen = ZUK_SKT_OPT_COALESCE;  // a one-way stream of texts
// The forwarder's waits on connects and sends: an event server that does not take its text
// holds the log task up for this long at most.
constexpr uint32_t kForwarderWaitMs = 1000;

// The service's forwarder trace level.
uint32_t ForwarderLevel(const Task& t) {
  const ServiceDefinition* def = t.tsk != nullptr ? t.tsk->serviceDef : nullptr;
  return def != nullptr ? def->traceLevel : 0xFFFFFFFFu;
}
uint32_t LogLevel(const Task& t) { return t.config != nullptr ? t.config->logLevel & 0xFFFF : 0; }

void Line(const char* function, const StatusBlock& st, int line, const char* format,
          va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, ap);
  TraceAs(kFile, function, st, line, text);
}

// An informational line: the forwarder trace level 3 or below and the filter's 0x3000 bits.
void Info(const Task& t, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Info(const Task& t, const char* function, int line, const char* format, ...) {
  if (ForwarderLevel(t) > 3 || (usTraceFilter & kFlagForwardInfo) == 0) return;
  StatusBlock st;
  ZukStatusSet(&st, 3, kFlagForwardInfo, kPlainTrace, 0, 0);
  va_list ap;
  va_start(ap, format);
  Line(function, st, line, format, ap);
  va_end(ap);
}

// A line of a failure (or a delay) with its status, when the log level is at most limit.
void Failure(const Task& t, uint32_t limit, uint16_t severity, uint32_t spcrc,
             const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 7, 8)));
void Failure(const Task& t, uint32_t limit, uint16_t severity, uint32_t spcrc,
             const char* function, int line, const char* format, ...) {
  if (LogLevel(t) > limit) return;
  StatusBlock st;
  ZukStatusSet(&st, severity, ZUK_FLAGS_CLEARED, spcrc, 0, 0);
  va_list ap;
  va_start(ap, format);
  Line(function, st, line, format, ap);
  va_end(ap);
}

// A failed transport call's line, with the transport's status.
void TransportFailure(const Task& t, uint32_t spcrc, const char* function, int line,
                      const char* what, const StatusBlock& st) {
  Failure(t, 8, 8, spcrc, function, line,
          "TCP/IP %s\nusGenRC = %d, lSpcRc = %x, ulData1 = %x, ulData2 = %x.", what,
          static_cast<int>(st.usGenRC), st.SpcRC, st.ulData[0], st.ulData[1]);
}

void Count(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }

std::string Cut(const std::string& s, size_t n) { return s.substr(0, n); }

std::unique_ptr<PvnServer> NewServer(const std::string& value) {
  auto s = std::make_unique<PvnServer>();
  s->value = Cut(value, kServerValueLength);
  s->key = KeyOf(s->value);
  s->address = s->value;
  return s;
}

// A usable address: its trace line.
void Accepted(const Task& t, PvnServer& s) {
  s.state = 0;
  Info(t, "fnValidateAndAcceptEventServerURL", __LINE__,
       "Configuration PVNEVENTSERVERS entry value=%s, connection PVNEVENTSERVERS entry "
       "value=%s.",
       s.value.c_str(), s.address.c_str());
}

// The address check of a server's value: its state, its address, and the console lines and
// counts of an address in error.
// configured: the value is the configured text (at start-up), not the address checked again.
void Validate(Task& t, PvnAnchor& a, PvnServer& s, const std::string& value, bool configured) {
  s.state = 0;
  s.checked.clear();
  std::string address;
  switch (CheckServerValue(value, &address)) {
    case ServerValue::kEmpty:
      s.address.clear();
      s.value.clear();
      Count(a.counts[kInError]);
      Count(s.counts[kConnectFailed]);
      s.state = 1;
      return;
    case ServerValue::kNotTcp:
      Console("%sB0111W The PVNEVENTSERVERS service list URL does not contain the %s protocol.",
              "ZUK", "TCP/");
      Console("%sB0114W The PVNEVENTSERVERS service list URL <%s> is in error.", "ZUK",
              s.address.c_str());
      Count(a.counts[kInError]);
      Count(a.counts[kInError]);
      s.state = 1;
      return;
    case ServerValue::kBlank:
      Console("%sB0114W The PVNEVENTSERVERS service list URL <%s> is in error.", "ZUK",
              s.address.c_str());
      Count(a.counts[kInError]);
      s.state = 1;
      s.address.clear();
      return;
    case ServerValue::kUsable:
      break;
  }
  if (configured) s.value = Cut(value, kServerValueLength);
  s.address = address;
  s.checked = address;
  Accepted(t, s);
}

// The check of an address that an earlier check gave as usable: it finds it usable again and
// gives the same address, which has no white space, begins with "TCP/", holds no blank and
// fits in 64. Only one that white space shrank to "TCP/" itself is refused when checked again.
bool CheckedBefore(const PvnServer& s) { return s.address.size() > 4 && s.address == s.checked; }

bool AnyConnected(const PvnAnchor& a) {
  for (const auto& [key, s] : a.servers) {
    if (s->connected) return true;
  }
  return false;
}

void Deregister(Task& t, PvnAnchor& a) {
  if (a.service == 0) return;
  StatusBlock st;
  if (!VCDeReg(&st, &a.service)) {
    TransportFailure(t, kSpcPvnDeregister, "fnClosePVN", __LINE__,
                     "session cleanup failed (VCDeReg)", st);
  }
  a.service = 0;
  for (auto& [key, s] : a.servers) s->registered = false;
}

// Opens the server's session (registering the shared service first when it is not); the
// announce flag writes B0108I or B0109E.
bool Open(Task& t, PvnAnchor& a, PvnServer& s, bool announce) {
  std::string address;
  for (char c : s.address) {
    if (!std::isspace(static_cast<unsigned char>(c))) address += c;
  }
  s.address = Cut(address, kServerValueLength);
  s.options = ZUK_VCOPT_CLIENT | ZUK_VCOPT_LISTENER | ZUK_SKT_WAIT_OPTION(kForwarderWaitMs);
  StatusBlock st;
  bool ok = true;
  if (a.service == 0) {
    uint64_t options = s.options;
    uint64_t sessions = kSessions;
    if (VCReg(&st, &a.service, s.address.c_str(), &options, &sessions, "CTABLE")) {
      s.registered = true;
    } else {
      a.service = 0;
      TransportFailure(t, kSpcPvnRegister, "fnOpenPVN", __LINE__,
                       "socket creation failed (VCReg)", st);
      ok = false;
    }
  }
  if (ok && !s.connected) {
    s.options |= kOptionOpen;
    uint64_t size = kMessageSize;
    uint64_t options = s.options;
    if (VCOpen(&st, &a.service, &s.session, s.address.c_str(), &size, &options)) {
      Count(s.counts[kConnectOk]);
      s.connected = true;
      VHGSTime(s.lastConnect);
    } else {
      s.session = 0;
      TransportFailure(t, kSpcPvnOpen, "fnOpenPVN", __LINE__, "socket creation failed (VCOpen)",
                       st);
      Count(s.counts[kConnectFailed]);
      ok = false;
    }
  }
  if (announce) {
    if (ok) {
      Console("%sB0108I The Vantrel data server will send Pavinor (PVN) events to %s.", "ZUK",
              s.address.c_str());
    } else {
      Console("%sB0109E Failed to open the connection to the PVN event server at %s.", "ZUK",
              s.address.c_str());
    }
  }
  return ok;
}

// Closes the server's session. With deregister, the shared service goes too once no server is
// connected: deregistering closes every session of the service.
bool Close(Task& t, PvnAnchor& a, PvnServer& s, bool deregister, bool announce) {
  bool ok = true;
  if (s.connected) {
    StatusBlock st;
    if (VCClose(&st, &a.service, &s.session)) {
      Count(s.counts[kDisconnectOk]);
    } else {
      TransportFailure(t, kSpcPvnClose, "fnClosePVN", __LINE__, "socket close failed (VCClose)",
                       st);
      Count(s.counts[kDisconnectFailed]);
      ok = false;
    }
    s.connected = false;
    s.session = 0;
  }
  if (deregister && !AnyConnected(a)) Deregister(t, a);
  if (announce) {
    Console("%sB0112I Closed the connection to the PVN server at %s.", "ZUK", s.address.c_str());
  }
  return ok;
}

// One text to one server: false when it did not go; stalled: the server did not take the
// bytes within the forwarder's wait.
bool SendText(Task& t, PvnAnchor& a, PvnServer& s, bool* stalled = nullptr) {
  StatusBlock st;
  uint64_t length = a.sent.size();
  uint64_t taken = 0;
  if (VCPut(&st, &a.service, &s.session, &length, a.sent.data(), &taken)) {
    Count(s.counts[kSendOk]);
    return true;
  }
  if (stalled != nullptr) *stalled = st.ulData[0] == ZUK_VC_WOULD_BLOCK;
  TransportFailure(t, kSpcPvnPut, "fnSendPVNMessage", __LINE__, "socket send failed (VCPut)", st);
  Failure(t, 8, 8, kSpcPvnPut, "fnSendPVNMessage", __LINE__, "Failed to send an PVN event.");
  Count(s.counts[kSendFailed]);
  return false;
}

// The list from the parameter's values; the values read, none without the parameter.
std::vector<ParameterValue> InitializeServers(Task& t, PvnAnchor& a) {
  ServiceDefinition* def = t.tsk->serviceDef;
  ServiceParameter* p = ZukFindServiceParameter(def, kParameter);
  if (p == nullptr) return {};
  a.parameter = p;
  a.counts[kConfigured] = 0;
  uint64_t stamp[2];
  std::vector<ParameterValue> values = ParameterValues(def, p, stamp);
  for (const ParameterValue& value : values) {
    std::unique_ptr<PvnServer> s = NewServer(value.text);
    a.stamp[0] = stamp[0];
    a.stamp[1] = stamp[1];
    Count(a.counts[kConfigured]);
    // The same value twice names one server: its events go once.
    const ServerKey key = s->key;
    if (!a.servers.emplace(key, std::move(s)).second) {
      Failure(t, 8, 12, kSpcPvnListAdd, "fnInitializePVNEventServers", __LINE__,
              "PVNEVENTSERVERS names %s more than once.", value.text.c_str());
    }
  }
  return values;
}

// Adapter host, system name and origin from the transport (the first open session), the job
// and host-cluster names from the platform.
void GatherFacts(PvnAnchor& a) {
  PvnHostFacts& f = a.facts;
  uint64_t session = 0;  // a session handle may be 0: found says whether there is one
  bool found = false;
  for (const auto& [key, s] : a.servers) {
    if (s->connected) {
      session = s->session;
      found = true;
      break;
    }
  }
  char text[33] = {};
  uint32_t got = 0;
  StatusBlock st;
  if (a.service != 0 && VCInfo(&st, &a.service, &session, 1, text, 24, &got)) {
    f.adapterHost.assign(text, strnlen(text, std::min<uint32_t>(got, 24)));
  } else if (::gethostname(text, 24) == 0) {
    text[23] = '\0';
    f.adapterHost = text;
  }
  f.systemName = f.adapterHost;
  std::memset(text, 0, sizeof text);
  if (found && VCInfo(&st, &a.service, &session, 2, text, 32, &got)) {
    f.origin.assign(text, strnlen(text, std::min<uint32_t>(got, 32)));
  }
  char name[9] = {};
  VHGetJobname(name);
  f.jobName.assign(name, strnlen(name, 8));
  std::memset(name, 0, sizeof name);
  VHGetDalmireName(name);
  f.clusterName.assign(name, strnlen(name, 8));
}

// The texts of the forwarder's and each server's counters, prepared at the end.
void StatisticsToTrace(const Task& t, const PvnAnchor& a) {
  for (const auto& entry : a.servers) {
    const PvnServer* s = entry.second.get();
    char when[28] = {};
    const int32_t zone = GetZone() / 3600;
    fnS2PVNCnv(when, s->lastConnect, &zone);
    const char* state = s->state == 1 ? "In error" : s->delayed ? "Resume/Delay"
                                                                : "Processing normally";
    auto c = [&](int i) { return static_cast<int>(s->counts[i].load()); };
    Info(t, "fnPVNTerm", __LINE__,
         "%sB0115I PVN server >%s< stats:\n\tConnections:\tSuccessful=%d Failed=%d\n"
         "\tDisconnections:\tSuccessful=%d Failed=%d\n\tSends:\tSuccessful=%d Failed=%d\n"
         "\tResume/Delay: %d\n\tLast time connected: %s\n\tLast state: %s\n",
         "ZUK", s->value.c_str(), c(kConnectOk), c(kConnectFailed), c(kDisconnectOk),
         c(kDisconnectFailed), c(kSendOk), c(kSendFailed), c(kDelays), when, state);
  }
  auto c = [&](int i) { return static_cast<int>(a.counts[i].load()); };
  Info(t, "fnPVNTerm", __LINE__,
       "%sB0116I PVN stats:\n\tEvent objects sent=%d, not sent=%d\n\tServers last configured=%d\n"
       "\tServers last added=%d\n\tServers last deleted=%d\n\tServer configurations in "
       "error=%d\n",
       "ZUK", c(kSent), c(kNotSent), c(kConfigured), c(kAdded), c(kDeleted), c(kInError));
}

// Follows a changed parameter: new values become entries, entries whose value is gone are
// closed (B0112I) and removed. Entries are matched by their value text, so the servers that
// stay keep their sessions. The result: that of the last close, else 1 when an entry was added.
int Refresh(Task& t, PvnAnchor& a, const std::vector<ParameterValue>& values) {
  a.counts[kConfigured] = 0;
  a.counts[kAdded] = 0;
  a.counts[kDeleted] = 0;
  std::set<ServerKey> current;
  bool added = false;
  for (const ParameterValue& value : values) {
    // An entry is made only for a value not listed yet.
    const ServerKey key = KeyOf(value.text);
    current.insert(key);
    if (a.servers.count(key) != 0) {
      Count(a.counts[kConfigured]);
      continue;
    }
    a.servers.emplace(key, NewServer(value.text));
    Count(a.counts[kAdded]);
    added = true;
  }
  int result = -1;
  for (auto it = a.servers.begin(); it != a.servers.end();) {
    if (current.count(it->first) != 0) {
      ++it;
      continue;
    }
    result = Close(t, a, *it->second, true, true) ? 1 : 0;
    it = a.servers.erase(it);
    Count(a.counts[kDeleted]);
  }
  if (result >= 0) return result;
  return added ? 1 : 0;
}

// Builds the event's text into the anchor: true when it was built; known is false for an id
// that has no layout.
bool BuildText(Task& t, PvnAnchor& a, uint8_t* buffered, bool* known) {
  uint8_t* h = buffered + 8;
  const uint64_t stored = LengthAt(buffered);
  PvnEvent event;
  event.id = At<uint32_t>(h, 28);
  event.node = At<uint64_t>(h, 8);
  event.task = At<uint64_t>(h, 16);
  const uint64_t dataLength = At<uint32_t>(h, 248);
  event.data = reinterpret_cast<const char*>(buffered + kRecordPrefix);
  event.length = std::min(dataLength, stored > kRecordPrefix ? stored - kRecordPrefix : 0);
  // The event's time text, local time in whole hours, into the event's own field.
  char timeText[28] = {};
  fnS2PVNCnv(timeText, h + 200, &a.zoneHours);
  std::memset(h + 172, 0, 28);
  std::memcpy(h + 172, timeText, strnlen(timeText, 27));
  event.timeText = timeText;
  std::string& className = a.className;
  *known = BuildPvnAttributes(event, a.facts, &className, &a.specific);
  if (!*known) return false;
  if (!AssemblePvnText(&a.converter, className, a.specific, a.staticLocal, a.staticSent, &a.local,
                       &a.sent, a.asciiSame)) {
    Failure(t, 8, 8, kSpcPvnConvert, "fnBuildAndConvertPVNMessage", __LINE__,
            "Specific event attributes convert failed.");
    return false;
  }
  Info(t, "fnBuildAndConvertPVNMessage", __LINE__, "PVN event class to be sent=%s.",
       className.c_str());
  // Below 3 the local text, at 2 and below also the one sent, as binary trace records.
  if (ForwarderLevel(t) < 3 && (usTraceFilter & kFlagForwardInfo) != 0) {
    StatusBlock st;
    ZukStatusSet(&st, 3, kFlagForwardInfo, kPlainTrace, 0, 0);
    TraceBinary(kFile, "fnBuildAndConvertPVNMessage", st, __LINE__, a.local.data(),
                static_cast<uint32_t>(a.local.size()));
    if (ForwarderLevel(t) <= 2) {
      TraceBinary(kFile, "fnBuildAndConvertPVNMessage", st, __LINE__, a.sent.data(),
                  static_cast<uint32_t>(a.sent.size()));
    }
  }
  return true;
}

// One event to one usable server (steps c to f): true when the server took it.
bool Deliver(Task& t, PvnAnchor& a, PvnServer& s, const uint8_t clock[16], bool tooLarge) {
  if (s.delayed) {
    if (DelayOver(s.delayEnd, clock)) {
      s.delayed = false;
    } else {
      Count(s.counts[kDelays]);
      Failure(t, 4, 4, kSpcPvnDelayed, "fnSendPVNEvent", __LINE__,
              "PVN event server %s is delayed after a failed delivery.", s.address.c_str());
      return false;
    }
  }
  if (tooLarge) {
    // Nothing of this text goes to any server; the sessions stay as they are.
    Count(s.counts[kSendFailed]);
    return false;
  }
  bool openedNow = false;
  bool delivered = false;
  if (!s.connected) {
    openedNow = true;
    if (!Open(t, a, s, false)) {
      Failure(t, 8, 8, kSpcPvnOpen, "fnSendPVNEvent", __LINE__,
              "Failed to open the PVN event server at %s.", s.address.c_str());
    }
  }
  if (s.connected) {
    bool stalled = false;
    delivered = SendText(t, a, s, &stalled);
    if (!delivered) {
      Close(t, a, s, false, false);
      // A server that stopped taking bytes is not tried again at once: a new session would
      // only hold the task up once more. It is paused like any failed delivery.
      if (!openedNow && !stalled) {
        if (Open(t, a, s, false)) {
          delivered = SendText(t, a, s);
          if (!delivered) Close(t, a, s, false, false);
        } else {
          Failure(t, 8, 8, kSpcPvnOpen, "fnSendPVNEvent", __LINE__,
                  "Failed to open the PVN event server at %s again.", s.address.c_str());
          Close(t, a, s, false, false);
        }
      }
    }
  }
  if (delivered) {
    s.lastSendOk = true;
    if (s.resumePending) {
      s.resumePending = false;
      Console("%sB0113I Resumed sending events to the PVN event server at %s.", "ZUK",
              s.address.c_str());
    }
    return true;
  }
  Failure(t, 4, 4, kSpcPvnDelivery, "fnSendPVNEvent", __LINE__,
          "Delivery of a PVN event to %s failed.", s.address.c_str());
  if (s.lastSendOk) {
    s.lastSendOk = false;
    Console("%sB0110W Delivery of an PVN event to the PVN event server at %s failed.", "ZUK",
            s.address.c_str());
  }
  s.delayed = true;
  s.resumePending = true;
  s.delayEnd = DelayEndAfter(clock);
  return false;
}

// Follows the parameter before an event: refreshes the list when the stamp changed.
void CheckServers(Task& t, PvnAnchor& a) {
  ServiceDefinition* def = t.tsk->serviceDef;
  ServiceParameter* p = ZukFindServiceParameter(def, kParameter);
  if (p == nullptr || !a.initialised) return;
  if (SameStamp(def, p, a.stamp)) return;
  uint64_t stamp[2];
  const std::vector<ParameterValue> values = ParameterValues(def, p, stamp);
  a.parameter = p;
  if (Refresh(t, a, values) != 0) {
    a.stamp[0] = stamp[0];
    a.stamp[1] = stamp[1];
  }
}

void Destroy(Task& t, PvnAnchor* a) {
  StatusBlock st;
  {
    std::lock_guard l(a->lock);
    if (!a->initialised && ForwarderLevel(t) <= 3) StatisticsToTrace(t, *a);
    a->staticLocal.clear();
    a->staticSent.clear();
    if (a->converter != nullptr) CnvTerm(&st, t.tsk, &a->converter, 20);
    a->converter = nullptr;
    for (auto& [key, s] : a->servers) {
      if (s->connected) Close(t, *a, *s, false, true);
    }
    a->servers.clear();
    Deregister(t, *a);
  }
  if (CTABLE != nullptr) {
    uint64_t mine = reinterpret_cast<uint64_t>(a);
    __atomic_compare_exchange_n(&CTABLE->slot[CVT_SLOT_FORWARDER], &mine, 0, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  delete a;
}

}  // namespace

PvnAnchor* PublishedAnchor() {
  if (CTABLE == nullptr) return nullptr;
  return reinterpret_cast<PvnAnchor*>(
      __atomic_load_n(&CTABLE->slot[CVT_SLOT_FORWARDER], __ATOMIC_ACQUIRE));
}

bool PvnAlloc(Task& t) {
  if (CTABLE == nullptr || PublishedAnchor() != nullptr) return false;
  auto* a = new (std::nothrow) PvnAnchor;
  if (a == nullptr) {
    Failure(t, 8, 12, kSpcPvnStorage, "fnPVNAlloc", __LINE__,
            "Failed to allocate the PVN anchor.");
    return false;
  }
  __atomic_store_n(&CTABLE->slot[CVT_SLOT_FORWARDER], reinterpret_cast<uint64_t>(a),
                   __ATOMIC_RELEASE);
  Info(t, "fnPVNAlloc", __LINE__, "PVN allocation from logger heap complete.");
  return true;
}

bool PvnInit(Task& t) {
  PvnAnchor* a = PublishedAnchor();
  if (a == nullptr) return false;
  uint32_t spcrc = 0;
  const char* why = nullptr;
  {
    std::lock_guard l(a->lock);
    // Each server's address is checked and its session opened, in the order of the values.
    std::set<ServerKey> handled;  // a value named twice is one server, handled once
    for (const ParameterValue& value : InitializeServers(t, *a)) {
      const std::string& v = value.text;
      const ServerKey key = KeyOf(v);
      auto it = a->servers.find(key);
      if (it == a->servers.end() || !handled.insert(key).second) continue;
      PvnServer& s = *it->second;
      Validate(t, *a, s, v, true);
      if (s.state != 0 || s.address.empty() || s.connected) continue;
      if (!Open(t, *a, s, true)) {
        Failure(t, 8, 8, kSpcPvnOpen, "fnPVNInit", __LINE__,
                "Failed to open the PVN event server at %s.", s.address.c_str());
        Close(t, *a, s, true, false);
      }
    }
    Info(t, "fnPVNInit", __LINE__, "PVN environment being initialized.");
    uint32_t codePage = 0;
    ServiceDefinition* cntl = ZukFindServiceDefinition("ZUKCNTL");
    if (cntl == nullptr) {
      spcrc = kSpcPvnController;
      why = "Failed to locate the CNTL service CB.";
    } else {
      std::memcpy(&codePage, cntl->parameters + ZUK_CONTROLLER_LOCAL_CODEPAGE, sizeof codePage);
    }
    StatusBlock st;
    if (why == nullptr && !CnvInit(&st, t.tsk, &a->converter, codePage, kIsoCodePage, 20)) {
      a->converter = nullptr;
      spcrc = kSpcPvnConverter;
      why = "Failed to open to ISO-8859-1 code page conversion descriptor handle.";
    }
    if (why == nullptr) {
      a->asciiSame = AsciiStaysTheSame(&a->converter);
      a->zoneHours = GetZone() / 3600;
      GatherFacts(*a);
      a->staticLocal = PvnStaticAttributes(a->facts);
      if (!ConvertPvn(&a->converter, a->staticLocal, &a->staticSent)) {
        spcrc = kSpcPvnStatic;
        why = "Failed to build the static PVN event attributes.";
      }
    }
    if (why == nullptr) {
      a->initialised = true;
      Info(t, "fnPVNInit", __LINE__, "PVN environment initialized.");
      return true;
    }
  }
  Failure(t, 8, 8, spcrc, "fnPVNInit", __LINE__, "%s", why);
  if (LogLevel(t) <= 3) {
    StatusBlock st;
    ZukStatusSet(&st, 3, ZUK_FLAGS_CLEARED, spcrc, 0, 0);
    TraceAs(kFile, "fnPVNInit", st, __LINE__,
            "Failed to initialize the PVN environment when building and converting PVN "
            "message.");
  }
  PvnTerm(t);
  return false;
}

int SendPvnEvent(Task& t, uint8_t* buffered) {
  PvnAnchor* a = PublishedAnchor();
  if (a == nullptr) return 1;
  // A forwarder whose servers were configured after the start is initialised now; when that
  // fails it is ended.
  if (!a->initialised && ZukFindServiceParameter(t.tsk->serviceDef, kParameter) != nullptr &&
      !PvnInit(t)) {
    return 1;
  }
  std::lock_guard l(a->lock);
  CheckServers(t, *a);
  if (!a->initialised) {
    Count(a->counts[kNotSent]);
    return 1;
  }
  bool known = true;
  if (!BuildText(t, *a, buffered, &known)) {
    Count(a->counts[kNotSent]);
    if (!known) return 1;  // no layout for this id: nothing is forwarded
    Failure(t, 8, 8, kSpcPvnBuild, "fnBuildAndConvertPVNMessage", __LINE__,
            "Failed to build a PVN event.");
    return 0;
  }
  if (a->servers.empty()) {
    Count(a->counts[kNotSent]);
    return 1;
  }
  const bool tooLarge = a->sent.size() > kPvnMaxText;
  if (tooLarge) {
    Failure(t, 8, 8, kSpcPvnTooLarge, "fnSendPVNMessage", __LINE__,
            "The size of the PVN object to be sent, %d, exceeds the Brumholt max, %d.",
            static_cast<int>(a->sent.size()), static_cast<int>(kPvnMaxText));
  }
  uint8_t clock[16];
  std::memcpy(clock, buffered + 8 + 200, sizeof clock);
  bool anyTook = false;
  for (auto& [key, server] : a->servers) {
    PvnServer& s = *server;
    if (s.state == 1) {
      Print("%s:%i:URL %s is in error.\n", "fnSendPVNEvent", __LINE__, s.address.c_str());
      continue;
    }
    if (CheckedBefore(s)) {
      Accepted(t, s);  // what checking it again would find, without the copies
    } else {
      const std::string address = s.address.substr(0, s.address.find_first_of(" \t\r\n\v\f"));
      Validate(t, *a, s, address, false);
    }
    if (s.state == 1) {
      s.delayed = false;
      continue;
    }
    if (s.address.empty()) {
      Failure(t, 3, 3, kSpcPvnEmpty, "fnSendPVNEvent", __LINE__,
              "PVN event server entry %s has no address.", s.value.c_str());
      continue;
    }
    if (Deliver(t, *a, s, clock, tooLarge)) anyTook = true;
  }
  Count(a->counts[anyTook ? kSent : kNotSent]);
  return 0;
}

void PvnTerm(Task& t) {
  PvnAnchor* a = PublishedAnchor();
  if (a != nullptr) Destroy(t, a);
}

}  // namespace zuklog
