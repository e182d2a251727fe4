// Connecting and disconnecting on the connection's handler task. Every connect starts clean:
// the server's option flags, version and release, the cancel flag and any converter pair of an
// earlier attempt are reset first. The reply is received into a bounded buffer that the message
// API cannot grow, and anything but one whole, well-formed accepting or refusing reply ends
// the attempt with the session closed. The password is never traced.
#include "odbc/connect/connect.h"

#include <langinfo.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "odbc/api/frame.h"
#include "odbc/connect/connect_message.h"
#include "odbc/connect/connection_texts.h"
#include "odbc/connect/data_source_settings.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_actions.h"
#include "odbc/handler/server_session.h"
#include "odbc/handles/process_state.h"
#include "zuk_cipher.h"
#include "zuk_codepage.h"
#include "zuk_config.h"
#include "zuk_msgapi.h"
#include "zuk_transport.h"

namespace zuk::odbc {

namespace {

// Opens and ends the server session of a ConnectionRecord. ConnectConnection takes its steps in a
// fixed order: reset, location and code pages, converter pair, sign-on key check, session open,
// sign-on message, reply. A step that fails posts its own diagnostic and returns false, so the
// caller only has to stop. Until the service is registered there is nothing to undo; from then on
// an Attempt records what has to be closed again. DisconnectConnection undoes the same state and
// tolerates a connection that was never opened.
constexpr const char* kMember = "connect";
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeRefused = 0x560016;
constexpr uint32_t kNativeOtherClass = 0x560036;
constexpr uint32_t kNativeRefusedDataSource = 0x560037;
constexpr uint32_t kNativeTimedOut = 0x56008F;
constexpr uint32_t kNativeNoLocation = 0x560090;
constexpr uint64_t kServerServiceFlagsSet = ZUK_VCOPT_CLIENT;
constexpr uint64_t kServerServiceFlagsClear = ZUK_VCOPT_LISTENER;
constexpr uint64_t kServerSessionBuffer = 0x10000;
constexpr uint64_t kLeastFetchAhead = 10;
constexpr uint64_t kFetchAheadWithoutConfig = 1000;
constexpr uint64_t kDefaultFetchBuffer = 65536;
constexpr uint64_t kReplyBufferBytes = 0x4000;  // the largest connect reply taken
constexpr size_t kClientIdChars = 40;
constexpr uint8_t kProgressServerSent = 0x04;
constexpr uint8_t kProgressServerReply = 0x08;
constexpr const char* kTableName = "CTABLE";
constexpr const char* kFallbackCodePage = "UTF-8";

// Tracks how far OpenServerSession got, so that GiveUp undoes just that. opened implies
// registered, because the session is opened only after its service has been registered.
struct Attempt {
  ConnectionRecord* c;
  bool registered = false;
  bool opened = false;
};

std::string LocationText(const ConnectionRecord* c) {
  // A null name becomes empty text, so two nulls give "DSN:/". Anything beyond 299 characters is
  // cut off by snprintf, which still ends the text.
  char text[300];
  std::snprintf(text, sizeof text, "DSN:%s/%s", c->dataSourceName != nullptr ? c->dataSourceName : "",
                c->location != nullptr ? c->location : "");
  return text;
}

void EndConverters(ConnectionRecord* c) {
  if (c->converters == nullptr) return;
  StatusBlock st;
  VHNLSTerm(&st, c->converters);
  // The cleared pointer makes a second call harmless and tells ConnectConnection that a pair still
  // has to be made.
  c->converters = nullptr;
}

// Closes what the attempt opened; the connection holds no server session afterwards.
void GiveUp(Attempt& a) {
  StatusBlock st;
  // The session goes before its service, since VCClose needs both handles. The zeroes stored
  // afterwards make CloseServerSession and DisconnectConnection skip a session that is already
  // gone.
  if (a.opened) VCClose(&st, &a.c->serverService, &a.c->serverSession);
  if (a.registered) VCDeReg(&st, &a.c->serverService);
  a.c->serverService = 0;
  a.c->serverSession = 0;
  a.opened = a.registered = false;
}

// A server code page without a client one converts to and from the application's own code
// page: the codeset of the process's locale (a UTF-8 application gets UTF-8).
const char* LocalCodePage(const char* server, const char* local) {
  if (server == nullptr || server[0] == '\0' || (local != nullptr && local[0] != '\0')) return local;
  // This answers for the locale in force at the call. A process that has never called setlocale is
  // in the "C" locale, whatever its environment variables say.
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && codeset[0] != '\0' ? codeset : kFallbackCodePage;
}

bool MakeConverters(ConnectionRecord* c, const char* server, const char* local,
                    const CodePageSettings& cp) {
  // The old pair must end before the field is overwritten, or nothing would refer to it any more.
  // After a failure the connection therefore has no pair at all.
  EndConverters(c);
  StatusBlock st;
  c->converters = VHNLSInit(&st, server, LocalCodePage(server, local), cp.presentation, cp.orientation, cp.swapping,
                            cp.shaping, c->h.pool);
  if (c->converters != nullptr) return true;
  if (st.SpcRC == NLS_RC_STORAGE) PostDiag(&c->h, SqlState::kHY001, kError, NLS_RC_STORAGE);
  else PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC);
  return false;
}

// The location and code pages of the data source, when no connection string gave a location.
bool FindDataSource(ConnectionRecord* c, const ConfigRecord* config, CodePageSettings* codes) {
  auto* env = reinterpret_cast<EnvironmentRecord*>(c->h.parent);
  std::optional<DataSourceLocation> found;
  // An environment with an ODBC version set looks the name up in the profile; one without takes it
  // from the configuration record. Only the second lookup reports a failure of its own, through
  // ok.
  if (env->odbcVersion != 0) {
    found = ReadProfileLocation(c->dataSourceName);
  } else {
    bool ok = true;
    found = ReadConfiguredLocation(config, c->dataSourceName, &ok);
    if (!ok) {
      PostDiag(&c->h, SqlState::kHY001, kError, NLS_RC_OPEN);
      return false;
    }
  }
  // A name that is not found is no failure here: the location stays null, and ConnectConnection
  // then posts IM002 for it.
  if (!found) return true;
  *codes = found->codePages;
  if (!found->location.empty() && !StoreText(c, &c->location, found->location)) {
    PostDiag(&c->h, SqlState::kHY001, kError, kNativeNoStorage);
    return false;
  }
  // A pair made here takes precedence, because ConnectConnection turns to the configuration's code
  // pages only while converters is null.
  if (codes->haveCodePages &&
      !MakeConverters(c, codes->serverCodePage.c_str(), codes->localCodePage.c_str(), *codes)) {
    return false;
  }
  return true;
}

bool OpenServerSession(Attempt& a, const ConfigRecord* config) {
  ConnectionRecord* c = a.c;
  StatusBlock st;
  c->serverServiceFlags = (c->serverServiceFlags & ~kServerServiceFlagsClear) | kServerServiceFlagsSet;
  // A nonzero serverSessionSwitch takes the ZUK_VCOPT_SERVER bit away; with zero, or without a
  // configuration record, it is set. The result stays in the connection and serves both the
  // registration and the open.
  if (config != nullptr && config->serverSessionSwitch != 0) c->serverServiceFlags &= ~uint64_t{ZUK_VCOPT_SERVER};
  else c->serverServiceFlags |= ZUK_VCOPT_SERVER;
  uint64_t flags = c->serverServiceFlags, sessions = 1;
  if (VCReg(&st, &c->serverService, c->location, &flags, &sessions, kTableName) == 0) {
    PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC);
    c->serverService = 0;
    return false;
  }
  a.registered = true;
  uint64_t size = kServerSessionBuffer, openFlags = c->serverServiceFlags;
  if (VCOpen(&st, &c->serverService, &c->serverSession, c->location, &size, &openFlags) == 0) {
    PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC, LocationText(c).c_str());
    SRV* srv = nullptr;
    StatusBlock look;
    if (GetServPtr(&look, &c->serverService, &srv) != 0 && srv != nullptr) {
      TraceF(8, kMember, __LINE__,
             "VCOpen error in fnConnectToServer\n             ulNumActiveSessions: %d\n"
             "               ulNumSessions: %d\n             ulState: %d\n",
             static_cast<int>(srv->ulNumActiveSessions), static_cast<int>(srv->ulNumSessions), 0);
    } else {
      TraceF(8, kMember, __LINE__, "%s", "VCOpen error in fnConnectToServer, NULL HANDLE\n");
    }
    // Only the registration is undone here, as opened is still false. The diagnostic is posted
    // before this, while st still holds the status of VCOpen.
    GiveUp(a);
    return false;
  }
  a.opened = true;
  return true;
}

// "4" and the peer text of the server session; "" when the session cannot be found.
std::string ClientId(ConnectionRecord* c) {
  StatusBlock st;
  SRV* srv = nullptr;
  SES* ses = nullptr;
  uint64_t session = c->serverSession;
  if (GetServPtr(&st, &c->serverService, &srv) == 0 || srv == nullptr ||
      GetSessPtr(&st, srv, &session, &ses) == 0 || ses == nullptr) {
    return "";
  }
  const char* peer = ses->cParts[ZUK_VC_PARTS - 1];
  // strnlen keeps the read inside the part even when no zero byte ends it. The leading "4" counts
  // towards the 40 characters, so a peer text of 45 characters keeps its first 39.
  std::string id = "4" + std::string(peer, strnlen(peer, ZUK_VC_PART_SIZE));
  return id.substr(0, kClientIdChars);
}

uint32_t FetchAhead(ConfigRecord* config) {
  if (config == nullptr) return kFetchAheadWithoutConfig;
  // The compression field serves as the fetch-ahead count and is shared with other tasks, hence
  // the atomic access. A configured 3 is stored back as 10 and 10 is returned; 5000000000 stays as
  // it is in the record but is returned as 4294967295.
  std::atomic_ref<uint64_t> count(config->compression);
  uint64_t n = count.load(std::memory_order_relaxed);
  if (n < kLeastFetchAhead) {
    // Raised where the fetch-ahead task reads it.
    count.store(kLeastFetchAhead, std::memory_order_relaxed);
    n = kLeastFetchAhead;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

bool SendConnect(Attempt& a, ConfigRecord* config) {
  ConnectionRecord* c = a.c;
  auto* env = reinterpret_cast<EnvironmentRecord*>(c->h.parent);
  StatusBlock st;
  // kConnectPart1 is the size without the message header; the send and the wipe below add
  // ZUK_MSG1_SIZE to cover the whole block.
  MSG1* m = VMPoolAlloc(&st, c->h.pool, kConnectPart1, 0);
  if (m == nullptr) {
    PostDiag(&c->h, SqlState::kHY001, kError, kNativeNoStorage);
    return false;
  }
  ConnectFields f;
  f.dataSource = c->dataSourceName;
  f.userId = c->userId != nullptr ? c->userId : "";
  f.password = c->password != nullptr ? c->password : "";
  f.fetchBufferSize = c->fetchBufferSize;
  // For a buffer size not above kStreamingAbove the message carries 0, and the configured count is
  // neither read nor raised.
  f.fetchAhead = f.fetchBufferSize > kStreamingAbove ? FetchAhead(config) : 0;
  f.connectOption = c->connectOption != 0;
  f.correlation[0] = c->correlation[0];
  f.correlation[1] = c->correlation[1];
  const std::string clientId = ClientId(c);
  f.clientId = clientId;
  f.clientName = ClientName(env);
  f.routeService = static_cast<uint32_t>(c->serverService);
  f.routeSession = static_cast<uint32_t>(c->serverSession);
  bool ok = BuildConnectMessage(&st, m, f);
  if (!ok) {
    PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC);
  } else {
    AddProgress(&c->h, kProgressServerSent);
    ok = PutToServer(&st, c, m, ZUK_MSG1_SIZE + kConnectPart1) != 0;
    if (!ok) PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC);
  }
  // The block holds the password, so it is wiped before the pool can hand it out again, whether or
  // not the message was built and sent.
  ZukWipe(m, ZUK_MSG1_SIZE + kConnectPart1);
  VMPoolFree(&st, c->h.pool, m);
  return ok;
}

// The server's verdict on an accepting or refusing reply.
bool TakeReply(ConnectionRecord* c, const ConnectReply& r) {
  switch (r.shape) {
    case ReplyShape::kAccepting: {
      const StatusBlock& s = r.bnd.status;
      if (s.usGenRC <= ZUK_RC_WARNING) {
        // With kReturnedOptionsIgnored set, the flags keep the 0 that ConnectConnection gave them.
        // In the same way version and release stay 0 unless the reply has the version form.
        if ((r.bnd.ulOptions & kReturnedOptionsIgnored) == 0) c->serverOptionFlags = r.bnd.ulOptions;
        if (r.bnd.ulReplyForm == kReplyFormVersion) {
          c->serverVersion = r.bnd.ulServerVersion;
          c->serverRelease = r.bnd.ulServerRelease;
        }
        std::memcpy(c->routeTable, r.routeTable, sizeof c->routeTable);
        return true;
      }
      // A specific code of 0 would tell the application nothing, so the driver's own code goes out
      // with 08001. Otherwise the server's code is passed on under HY000.
      if (s.SpcRC == 0) PostDiagState(&c->h, "08001", kError, 1, kNativeRefused, nullptr, -1, Here());
      else PostDiagState(&c->h, "HY000", kError, 1, s.SpcRC, nullptr, -1, Here());
      return false;
    }
    case ReplyShape::kRefusing: {
      // The status may be read only when the reply brought that part; without it the refusal is
      // reported with the data source and location.
      uint32_t spc = r.hasBnd ? r.bnd.status.SpcRC : 0;
      if (spc != 0) PostDiagState(&c->h, "HY000", kError, 1, spc, nullptr, -1, Here());
      else PostDiag(&c->h, SqlState::kHY000, kError, kNativeRefusedDataSource, LocationText(c).c_str());
      return false;
    }
    case ReplyShape::kOtherClass:
      PostDiagState(&c->h, "HY000", kError, 1, kNativeOtherClass, nullptr, -1, Here());
      return false;
    case ReplyShape::kMalformed:
    default:
      PostDiag(&c->h, SqlState::k08S01, kError, kNativeLinkFailure, LocationText(c).c_str());
      return false;
  }
}

bool ReceiveReply(ConnectionRecord* c) {
  // Not from a pool: the message API cannot swap it for a larger one, so a reply longer than
  // the buffer fails instead of growing without bound.
  struct alignas(8) Buffer {
    uint8_t bytes[kReplyBufferBytes];
  };
  auto buffer = std::make_unique<Buffer>();
  auto* m = reinterpret_cast<MSG1*>(buffer->bytes);
  uint64_t bufferLength = sizeof buffer->bytes, length = 0, kind = 0;
  uint64_t waitMs = c->loginTimeoutMs + c->connectionTimeoutMs;
  // Login and connection time-outs add up: 15000 and 5000 wait 20000 ms. The cap keeps a very long
  // but finite time-out from turning into ZUK_VC_WAIT_FOREVER. When both are 0, no limit is passed
  // at all.
  uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(waitMs, ZUK_VC_WAIT_FOREVER - 1));
  StatusBlock st;
  int rc = VMGet(&st, &c->serverService, &c->serverSession, &bufferLength, &m, &length, &kind,
                 waitMs == 0 ? nullptr : &wait, 0);
  if (rc == 0) {
    // These codes mean that the reply did not arrive whole or could not be decoded, so they are
    // reported as a link failure; other codes reach the application unchanged.
    switch (st.SpcRC) {
      case ZUK_VM_NO_BUFFER:
      case ZUK_VM_INCOMPLETE:
      case ZUK_VM_TOO_LONG:
      case ZUK_VM_OVERRUN:
      case ZUK_VM_DECODE_FAILED:
      case ZUK_VM_SHORT_BLOCK:
      case ZUK_VM_BAD_LENGTHS:
        PostDiag(&c->h, SqlState::k08S01, kError, kNativeLinkFailure, LocationText(c).c_str());
        break;
      default: PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC); break;
    }
    return false;
  }
  if (kind == ZUK_EV_NOTHING) {
    PostDiag(&c->h, SqlState::kHYT01, kError, kNativeTimedOut);
    return false;
  }
  if (kind != ZUK_EV_DATA) {
    // The session closed, or another event: no reply will come.
    PostDiag(&c->h, SqlState::k08S01, kError, kNativeLinkFailure, LocationText(c).c_str());
    return false;
  }
  AddProgress(&c->h, kProgressServerReply);
  // The buffer is freed on return, so whatever the connection is to keep must have been copied out
  // of the reply by TakeReply.
  return TakeReply(c, ReadConnectReply(m, length));
}

// Without a sign-on key no password can be sent: refused before anything goes out.
bool SignonKeySet(ConnectionRecord* c) {
  char key[ZUK_SIGNON_KEY_MAX + 1];
  StatusBlock st;
  bool set = VHGetSignonKey(&st, key) != 0;
  // Only the fact that a key exists is needed here, so the copy is wiped at once, on failure too.
  ZukWipe(key, sizeof key);
  if (!set) {
    PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC,
             "Set the sign-on key (\"SIGNON KEY\") in the client settings or the configuration file.");
  }
  return set;
}

void Uppercase(char* text) {
  for (char* p = text; p != nullptr && *p != '\0'; ++p) {
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
}

}  // namespace

int CloseServerSession(StatusBlock* status, ConnectionRecord* c) {
  ZukStatusClear(status);
  int ok = 1;
  if (c->serverService != 0) {
    ok = VCClose(status, &c->serverService, &c->serverSession);
    // A status block of its own keeps the deregistration from overwriting the result of VCClose,
    // which is what the caller gets.
    StatusBlock ig;
    VCDeReg(&ig, &c->serverService);
  }
  c->serverService = 0;
  c->serverSession = 0;
  return ok;
}

void ConnectConnection(ConnectionRecord* c, ConfigRecord* config, const GTID& self) {
  c->serverOptionFlags = 0;
  c->serverVersion = 0;
  c->serverRelease = 0;
  c->cancelFlag = 0;
  c->serverReleased = 0;
  // A mark left from an earlier connection would make DisconnectConnection leave out the close
  // message for the new one.
  ClearLinkBroken(c);
  // What an earlier connection left behind goes first.
  EndConverters(c);
  StatusBlock st;
  CloseServerSession(&st, c);
  if (c->dataSourceName == nullptr) {
    PostDiag(&c->h, SqlState::kIM002, kError, kNativeNoLocation);
    return;
  }
  Uppercase(c->dataSourceName);
  CodePageSettings codes;
  if (c->location == nullptr && !FindDataSource(c, config, &codes)) return;
  c->fetchBufferSize = config != nullptr ? config->fetchBufferSize : kDefaultFetchBuffer;
  if (c->location == nullptr) {
    PostDiag(&c->h, SqlState::kIM002, kError, kNativeNoLocation);
    return;
  }
  if (c->converters == nullptr) {
    // The configured client page counts only together with a server page. Without one, both names
    // are passed as null, while the remaining settings still come from codes.
    const char* server = config != nullptr && config->serverCodepage[0] != '\0' ? config->serverCodepage : nullptr;
    const char* local = server != nullptr ? config->clientCodepage : nullptr;
    if (!MakeConverters(c, server, local, codes)) return;
  }
  // Checked before the service is registered, so a plain return is enough and no GiveUp is needed.
  if (!SignonKeySet(c)) return;
  c->correlation[0] = self.node;
  c->correlation[1] = self.task;
  Attempt a{c};
  if (!OpenServerSession(a, config)) return;
  // A refused sign-on ends here as well, so the handles are nonzero afterwards only if the server
  // accepted.
  if (!SendConnect(a, config) || !ReceiveReply(c)) GiveUp(a);
}

void DisconnectConnection(ConnectionRecord* c) {
  EndConverters(c);
  StatusBlock st;
  ZukStatusClear(&st);
  if (c->serverService != 0) {
    MSG1 m;
    FillCloseHeader(&m, c, 0, nullptr);
    StatusBlock put;
    ZukStatusClear(&put);
    // On a broken link the server has ended the session already: nothing to tell it.
    if (!LinkBroken(c) && VMEncode(&put, &m, VMK_MSG1) != 0) {
      AddProgress(&c->h, kProgressServerSent);
      PutToServer(&put, c, &m, sizeof m);
    }
    // A close message that failed is only a warning, since the session is closed regardless. On a
    // broken link put is still clear and nothing is posted.
    if (put.SpcRC != 0) PostDiag(&c->h, SqlState::k01000, kSuccessWithInfo, put.SpcRC);
    if (VCClose(&st, &c->serverService, &c->serverSession) == 0) {
      PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC);
    }
    StatusBlock ig;
    VCDeReg(&ig, &c->serverService);
  }
  // Whatever failed above, the session is given up: a later disconnect or free finds nothing
  // to close twice.
  c->serverService = 0;
  c->serverSession = 0;
  c->serverReleased = 1;
}

void ConnectToServer(HandlerTask&, HandleHeader* h, const MSG1&) {
  // The cast relies on the handle header standing at the start of ConnectionRecord. CallerGtid
  // names the task running this action, whose id becomes the correlation words.
  ConnectConnection(reinterpret_cast<ConnectionRecord*>(h), ProcessConfig(), CallerGtid());
}

void DisconnectFromServer(HandlerTask&, HandleHeader* h, const MSG1&) {
  DisconnectConnection(reinterpret_cast<ConnectionRecord*>(h));
}

}  // namespace zuk::odbc
