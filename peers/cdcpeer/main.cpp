// cdc_apply_peer --listen HOST:PORT [--transcript FILE] [--trace-level N] [--log-module NAME]
//                [--payload-lines 0|1]
//
// A test apply target: registers "TCP/HOST/PORT", prints "cdc_apply_peer listening on
// HOST:PORT" (the port the system chose for 0) and receives with VNV5GetAny2 until SIGTERM,
// writing one JSON line per event to the transcript (stdout without one). With
// --payload-lines 0 every payload is decoded field by field as ever but its line is not
// written (a throughput run). The library
// answers the control link's requests; this program completes the data link itself (its
// shim, below): the expansion request gets a passive link of the session, and the data
// link's open binds that link's two connections.
#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/test_hooks.h"
#include "messaging/wire_bytes.h"
#include "zuk_cdc.h"
#include "zuk_cvt.h"
#include "zuk_dp.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_tcmodule.h"
#include "zuk_transport.h"
#include "zuk_task.h"
#include "zuk_tsk.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnTerm(int) { g_stop = 1; }

uint32_t Get16(const uint8_t* p) { return zuk::wire::loadBE16(p); }
uint32_t Get32(const uint8_t* p) { return zuk::wire::loadBE32(p); }
void Put16(uint8_t* p, uint32_t v) { zuk::wire::storeBE16(p, static_cast<uint16_t>(v)); }
void Put32(uint8_t* p, uint32_t v) { zuk::wire::storeBE32(p, v); }

// Appends the bytes as upper-case hexadecimal digits.
void AppendHex(std::string* s, const uint8_t* p, size_t n) {
  static const char* k = "0123456789ABCDEF";
  const size_t at = s->size();
  s->resize(at + 2 * n);
  char* out = s->data() + at;
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = k[p[i] >> 4];
    out[2 * i + 1] = k[p[i] & 15];
  }
}

// Folds every byte into a running sum: the throughput run reads each value it decodes.
uint64_t Fold(uint64_t sum, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

void AppendNumber(std::string* s, int64_t v) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%" PRId64, v);
  s->append(text, static_cast<size_t>(n));
}

class Peer {
 public:
  Peer(FILE* out, TSK* task, bool payloadLines) : out_(out), task_(task), payloadLines_(payloadLines) {}

  bool Listen(const std::string& host, const std::string& port, std::string* chosen) {
    StatusBlock st;
    uint64_t options = 0, sessions = 64;
    const std::string address = "TCP/" + host + "/" + port;
    if (!VCReg(&st, &service_, address.c_str(), &options, &sessions, "CTABLE")) return false;
    uint32_t p = 0, got = 0;
    uint64_t listener = ZUK_TCINFO_SERVICE;
    if (!VCInfo(&st, &service_, &listener, 3, &p, sizeof p, &got)) return false;
    *chosen = std::to_string(p);
    return true;
  }

  void Run() {
    std::vector<uint8_t> buf(66048);
    while (!g_stop) {
      StatusBlock st;
      uint64_t session = 0, size = buf.size(), received = 0, kind = 0, wait = 100;
      const int rc = VNV5GetAny2(&st, task_, &service_, &session, &size, buf.data(), &received,
                                 &kind, &wait, 0);
      if (kind == ZUK_EV_CONNECT) {
        uint64_t accepted = 0;
        VCAccept(&st, &service_, &session, &accepted);
        connections_.push_back(session);
        Line("{\"event\":\"connect\",\"conn\":" + std::to_string(session) + "}");
      } else if (kind == ZUK_EV_CLOSED) {
        std::erase(connections_, session);
        Line("{\"event\":\"close\",\"conn\":" + std::to_string(session) + "}");
      } else if (kind == ZUK_EV_32) {
        if (!rc && received >= 44 && Get16(&buf[26]) == 0xBFBF && Get16(&buf[38]) == 3) {
          BindDataLink(buf.data(), session);
        } else if (received >= 28) {  // the identifier at 26 is there to name the request
          Control(session, buf.data(), rc);
        }
      } else if (rc && kind == ZUK_EV_DATA && received >= 28) {
        if (Get16(&buf[26]) == 0x8F8F) {
          ExpandLink(buf.data(), received, session);
        } else {
          Payload(session, buf.data(), static_cast<uint32_t>(received));
        }
      }
    }
  }

  void Remaining() {
    StatusBlock st;
    CdcAnchor* a = VNGetAnchor(&st, task_);
    int n[3] = {0, 0, 0};
    if (a != nullptr) {
      for (uint32_t i = 0; i < a->sessionSlotCount; ++i) n[0] += a->sessionTable[i] != nullptr;
      for (uint32_t i = 0; i < a->linkSlotCount; ++i) n[1] += a->linkTable[i] != nullptr;
      for (uint32_t i = 0; i < a->conversationSlotCount; ++i) n[2] += a->conversationTable[i] != nullptr;
    }
    Line("{\"event\":\"remaining\",\"sessions\":" + std::to_string(n[0]) + ",\"links\":" +
         std::to_string(n[1]) + ",\"convs\":" + std::to_string(n[2]) + "}");
    VCDeReg(&st, &service_);
  }

 private:
  void Line(const std::string& s) {
    std::fputs(s.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  // One line per request handled; a step writes its answer over the request, so the
  // request is named from the answer's identifier.
  void Control(uint64_t session, const uint8_t* f, int rc) {
    uint32_t id = Get16(f + 26);
    switch (id) {
      case 0xDCDC: id = 0xDDDD; break;
      case 0xCDCD: id = 0xCFCF; break;
      case 0xBDBD: id = 0xBFBF; break;
      case 0xAEAE: id = 0xAFAF; break;
      case 0x9B9B: id = 0x9C9C; break;
      case 0x2E2E: id = 0x2F2F; break;
      case 0x7E7E: id = 0x7F7F; break;
      default: break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", id);
    Line("{\"event\":\"control\",\"conn\":" + std::to_string(session) + ",\"id\":\"" + text +
         "\",\"result\":" + std::to_string(rc) + "}");
  }

  // Shim: KZKI_MT_EXPAND_LINK_1 gets a passive link of the session and its answer on the
  // control link's out direction.
  void ExpandLink(const uint8_t* f, uint64_t length, uint64_t session) {
    if (length < 42) return;
    StatusBlock st;
    CdcLink* control = VNGetLinkCBBySocket(&st, task_, service_, session, nullptr);
    if (control == nullptr) return;
    static auto alloc = reinterpret_cast<int (*)(StatusBlock*, TSK*, uint32_t*)>(ZukTestHook("VNAllocLink"));
    uint32_t slot = 0;
    if (alloc == nullptr || !alloc(&st, task_, &slot)) return;
    CdcLink* d = VNGetLinkCBBySlot(&st, task_, slot);
    expanded_.push_back(slot);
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
    Put16(a + 44, slot);
    Put32(a + 48, d->linkId);
    uint64_t n = sizeof a, taken = 0, outSession = control->direction[1].session;
    const int rc = VCPut(&st, &service_, &outSession, &n, a, &taken);
    Control(session, f, rc ? 1 : 0);
  }

  // Shim: the data link's open on CDO binds CDO as the link's in direction and the other
  // connection that belongs to no link as its out direction.
  void BindDataLink(const uint8_t* f, uint64_t session) {
    StatusBlock st;
    // Only a link that this shim made for an expansion, and only once.
    const uint32_t slot = Get16(f + 34);
    const bool mine = std::find(expanded_.begin(), expanded_.end(), slot) != expanded_.end();
    CdcLink* d = mine ? VNGetLinkCBBySlot(&st, task_, slot) : nullptr;
    int rc = 0;
    if (d != nullptr && Get32(f + 40) == d->linkId && d->service == service_ && d->state != 8) {
      uint64_t other = 0;
      for (uint64_t c : connections_) {
        StatusBlock ig;
        if (c != session && VNGetLinkCBBySocket(&ig, task_, service_, c, nullptr) == nullptr) other = c;
      }
      if (other != 0) {
        d->direction[0].session = session;
        d->direction[0].sequence = Get32(f + 6);
        d->direction[1].session = other;
        d->direction[0].state = d->direction[1].state = 8;
        d->state = 8;
        d->peerValue[0] = Get16(f + 28);
        d->peerValue[1] = Get16(f + 30);
        std::erase(expanded_, slot);
        rc = 1;
      }
    }
    Control(session, f, rc);
  }

  void Payload(uint64_t session, const uint8_t* f, uint32_t length) {
    const uint32_t seq = Get32(f + 6), caller = Get32(f + 10);
    if (f[25] == 0x01 && length >= 30) {
      const uint32_t count = Get32(f + 26);
      uint32_t at = 30;
      for (uint32_t i = 0; i < count && at + 4 <= length; ++i) {
        const uint32_t n = Get32(f + at);
        if (n > length - at - 4) break;
        Message(session, seq, caller, 1, f + at + 4, n);
        at += 4 + n;
      }
      return;
    }
    Message(session, seq, caller, 0, f + 26, length - 26);
  }

  void Message(uint64_t session, uint32_t seq, uint32_t caller, int coalesced, const uint8_t* m,
               uint32_t n) {
    // Only payload messages get a line: a frame that the library left to the caller and that
    // carries no payload id (a keep-alive, a control id no step takes) is passed over.
    if (n < 6 || Get32(m + 2) < 0x2000 || Get32(m + 2) > 0x2062) return;
    // The payload layout has no call that ends a context: one lives as long as the process.
    static DPContext* context = nullptr;
    if (context == nullptr) dpInit(&context);
    DPMessageRecord r{};
    uint32_t id = 0;
    // Every field is decoded in both modes; its text is built only when the line is written,
    // otherwise its bytes are folded into a sum.
    std::string& fields = fields_;
    fields.clear();
    const bool text = payloadLines_;
    if (context != nullptr && dpGetMessage(context, &r, &id, m, static_cast<int32_t>(n)) == 0) {
      static auto types = static_cast<const DPFieldType*>(ZukTestHook("DPFieldType"));
      // The id section has an entry for every field of the message's definition; the
      // entries behind the last field set hold id 0 and length 0 and stand for no field.
      uint32_t carried = r.fieldsSet < DP_MAX_FIELDS ? r.fieldsSet : DP_MAX_FIELDS;
      while (carried > 0 && r.fieldIds[carried - 1] == 0 && r.fieldLengths[carried - 1] == 0) --carried;
      for (uint32_t i = 0; i < carried; ++i) {
        const uint32_t fid = r.fieldIds[i];
        const int32_t len = r.fieldLengths[i];
        if (text) {
          if (!fields.empty()) fields += ',';
          fields += '[';
          AppendNumber(&fields, fid);
          fields += ',';
          AppendNumber(&fields, len);
          fields += ',';
        }
        const bool secret = id == 0x2026 && (fid == 22 || fid == 25);
        const uint32_t type = types != nullptr && fid < DP_FIELD_IDS ? types[fid].type : DP_TYPE_BYTES;
        if (secret || len < 0) {
          if (text) fields += "null";
        } else if (type >= DP_TYPE_FIXED_ARRAY && type <= DP_TYPE_VAR_ARRAY7) {
          DPArrayRecord* a = array_.get();
          uint32_t count = 0;
          if (text) fields += '[';
          if (dpGetArray(&r, fid, a, &count) == 0) {
            for (uint32_t e = 0; e < count; ++e) {
              const int32_t el = e < DP_MAX_ELEMENTS ? a->lengths[e] : -1;
              const uint8_t* data = el > 0 ? a->buffer + a->offsets[e] : nullptr;
              if (!text) {
                sum_ = Fold(sum_ + static_cast<uint32_t>(el), data, el > 0 ? static_cast<size_t>(el) : 0);
                continue;
              }
              if (e != 0) fields += ',';
              fields += '[';
              AppendNumber(&fields, el);
              fields += ",\"";
              if (el > 0) AppendHex(&fields, data, static_cast<size_t>(el));
              fields += "\"]";
            }
          }
          if (text) fields += ']';
        } else if (text) {
          fields += '"';
          AppendHex(&fields, m + r.fieldOffsets[i], static_cast<size_t>(len));
          fields += '"';
        } else {
          sum_ = Fold(sum_, m + r.fieldOffsets[i], static_cast<size_t>(len));
        }
        if (text) fields += ']';
      }
    }
    // The sum is kept as if read, so that the folding is never left out.
    asm volatile("" : : "r"(sum_) : "memory");
    if (!payloadLines_) return;
    char idText[16];
    std::snprintf(idText, sizeof idText, "0x%04X", id);
    Line("{\"event\":\"payload\",\"conn\":" + std::to_string(session) + ",\"seq\":" +
         std::to_string(seq) + ",\"caller\":" + std::to_string(caller) + ",\"coalesced\":" +
         std::to_string(coalesced) + ",\"id\":\"" + idText + "\",\"fields\":[" + fields + "]}");
  }

  FILE* out_;
  TSK* task_;
  bool payloadLines_;
  std::string fields_;
  std::unique_ptr<DPArrayRecord> array_ = std::make_unique<DPArrayRecord>();
  uint64_t sum_ = 0;  // the folded bytes of a run without payload lines
  uint64_t service_ = 0;
  std::vector<uint64_t> connections_;
  std::vector<uint32_t> expanded_;  // links made for an expansion, not yet bound
};

int Usage() {
  std::fprintf(stderr,
               "usage: cdc_apply_peer --listen HOST:PORT [--transcript FILE] [--trace-level N] "
               "[--log-module NAME] [--payload-lines 0|1]\n");
  return 2;
}

}  // namespace

// The log task module of that name started on "lcl/CLILOG" as the driver starts its logger,
// and the log connection opened; its element in *logTask. False when either fails.
bool StartLogModule(const std::string& module, GTID* me, TSK** logTask) {
  static SIE info{};
  std::memcpy(info.eye, "SIE", 4);
  std::strcpy(info.taskName, "zuklog");
  std::strcpy(info.serviceName, "CLILOG");
  info.number2 = info.number3 = 1;
  info.sessionCount = 128;
  StatusBlock st;
  auto** anchor = reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]);
  const uint64_t word = reinterpret_cast<uint64_t>(module.c_str());
  if (startTsk(&st, me, anchor, logTask, &word, 100, 0, &info, "lcl/CLILOG",
               reinterpret_cast<uint64_t>(CTABLE)) != 1)
    return false;
  uint64_t openParameters[3] = {0x10000, 0, 0};
  if (VHOpenLog("lcl/CLILOG", openParameters, &hInitPH, &hLogPH) != 0) return true;
  stopTsk(&st, me, anchor, logTask, 1000);
  return false;
}

int main(int argc, char** argv) {
  std::string listen, transcript, logModule;
  bool payloadLines = true;
  uint32_t traceLevel = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--listen") listen = v;
    else if (a == "--transcript") transcript = v;
    else if (a == "--trace-level") traceLevel = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    else if (a == "--log-module") logModule = v;
    else if (a == "--payload-lines") payloadLines = v != "0";
    else return Usage();
  }
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return Usage();
  std::signal(SIGTERM, OnTerm);
  std::signal(SIGPIPE, SIG_IGN);
  StatusBlock st;
  if (!VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE")) return 1;
  static ServiceDefinition def{};
  std::strcpy(def.taskName, "CDCPEER");
  std::strcpy(def.serviceClass, "APPLY");
  def.traceLevel = traceLevel;
  std::vector<uint8_t> element(ZUK_TSK_SIZE(0), 0);
  TSK* task = reinterpret_cast<TSK*>(element.data());
  std::memcpy(task->eye, "TSK", 4);
  VHCurrentGTID(&st, &task->gtid);
  task->serviceDef = &def;
  std::strcpy(task->serviceName, "CDCPEER");
  TSK* logTask = nullptr;
  if (!logModule.empty() && !StartLogModule(logModule, &task->gtid, &logTask)) {
    std::fprintf(stderr, "cdc_apply_peer: cannot start the log module %s\n", logModule.c_str());
    return 1;
  }
  FILE* out = stdout;
  if (!transcript.empty()) {
    out = std::fopen(transcript.c_str(), "w");
    if (out == nullptr) return 1;
  }
  Peer peer(out, task, payloadLines);
  const std::string host = listen.substr(0, colon);
  std::string port;
  if (!peer.Listen(host, listen.substr(colon + 1), &port)) {
    std::fprintf(stderr, "cdc_apply_peer: cannot listen on %s\n", listen.c_str());
    return 1;
  }
  std::printf("cdc_apply_peer listening on %s:%s\n", host.c_str(), port.c_str());
  std::fflush(stdout);
  peer.Run();
  peer.Remaining();
  if (out != stdout) std::fclose(out);
  if (logTask != nullptr) {
    VHCloseLog(&hInitPH, &hLogPH);
    stopTsk(&st, &task->gtid, reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]),
            &logTask, 1000);
  }
  return 0;
}
