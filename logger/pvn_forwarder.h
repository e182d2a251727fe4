// The event forwarder of a server's log task: its anchor (published in control-table slot 51),
// the event servers named by the service parameter "PVNEVENTSERVERS", one TCP session per
// server over one shared transport service, and the delivery of each forwarded event's text
// to every usable server. A server whose delivery fails is paused for 3 seconds of event time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "logger/pvn_servers.h"
#include "logger/pvn_text.h"
#include "zuk_servicedef.h"

namespace zuklog {

struct Task;

constexpr uint32_t kSpcPvnBuild = 0x480022;
constexpr uint32_t kSpcPvnRegister = 0x480023;
constexpr uint32_t kSpcPvnOpen = 0x480024;
constexpr uint32_t kSpcPvnController = 0x480025;
constexpr uint32_t kSpcPvnConverter = 0x480026;
constexpr uint32_t kSpcPvnHeader = 0x480027;
constexpr uint32_t kSpcPvnStatic = 0x480028;
constexpr uint32_t kSpcPvnDeregister = 0x48002A;
constexpr uint32_t kSpcPvnClose = 0x48002B;
constexpr uint32_t kSpcPvnStorage = 0x48002D;
constexpr uint32_t kSpcPvnConvert = 0x48002E;
constexpr uint32_t kSpcPvnPut = 0x48002F;
constexpr uint32_t kSpcPvnDelivery = 0x480030;
constexpr uint32_t kSpcPvnDelayed = 0x480031;
constexpr uint32_t kSpcPvnEmpty = 0x480032;
constexpr uint32_t kSpcPvnList = 0x480034;
constexpr uint32_t kSpcPvnListAdd = 0x480035;
constexpr uint32_t kSpcPvnServerList = 0x480036;
constexpr uint32_t kSpcPvnTooLarge = 0x480037;

// The counters of one server.
enum PvnServerCount {
  kConnectOk,
  kConnectFailed,
  kDisconnectOk,
  kDisconnectFailed,
  kSendOk,
  kSendFailed,
  kDelays,
  kServerCounts
};

// One event server ("PVNSRVR").
struct PvnServer {
  ServerKey key{};  // the configured value text, zero-padded: the list key
  char eye[8] = {'P', 'V', 'N', 'S', 'R', 'V', 'R', ' '};
  uint32_t length = 296;
  uint32_t one = 1;
  PvnServer* self = this;
  std::string value;    // the configured value text (at most 64 characters)
  std::string address;  // the checked address, its white space removed when opened
  std::string checked;  // the address the last check gave as usable
  uint16_t state = 0;   // 0 usable, 1 address in error
  uint64_t options = 0;
  uint64_t session = 0;
  bool registered = false;  // this entry's open registered the shared service
  bool connected = false;
  bool delayed = false;
  bool lastSendOk = false;
  bool resumePending = false;
  DelayEnd delayEnd{};
  std::atomic<uint64_t> counts[kServerCounts] = {};
  uint8_t lastConnect[8] = {};
};

// The counters of the forwarder.
enum PvnCount { kSent, kNotSent, kConfigured, kAdded, kDeleted, kInError, kPvnCounts };

// The forwarder's anchor ("PVNANCHR"), one per process.
struct PvnAnchor {
  char eye[8] = {'P', 'V', 'N', 'A', 'N', 'C', 'H', 'R'};
  uint32_t length = 544;
  uint32_t one = 1;
  PvnAnchor* self = this;
  // Over the server list and the counters, for readers outside the log task.
  std::mutex lock;
  // The current event's texts, kept from one event to the next so that their storage is
  // reused.
  std::string className;  // the current event's class name
  std::string specific;  // the current event's specific attributes
  std::string local;     // the current event text in the local code page
  std::string sent;      // the same text in ISO-8859-1: what is sent
  NlsHandle* converter = nullptr;
  bool asciiSame = false;  // the converter leaves printable ASCII as it is
  int32_t zoneHours = 0;   // the local zone of the time texts, taken at initialisation
  std::string staticLocal;
  std::string staticSent;
  PvnHostFacts facts;
  bool initialised = false;
  std::atomic<uint64_t> counts[kPvnCounts] = {};
  uint64_t stamp[2] = {};
  std::map<ServerKey, std::unique_ptr<PvnServer>> servers;
  ServiceParameter* parameter = nullptr;
  uint64_t service = 0;  // the transport service shared by every server session
};

// The anchor in slot 51, or null.
PvnAnchor* PublishedAnchor();

// Start-up: creates the anchor and publishes it; false on failure (nothing is left).
bool PvnAlloc(Task& t);
// Builds the server list, connects, prepares the converter and the static attributes;
// false on failure (the forwarder is then ended).
bool PvnInit(Task& t);
// Forwards one buffered event: 0 when the forwarder took it (servers were listed, or its text
// could not be built), 1 when there was nothing to forward to.
int SendPvnEvent(Task& t, uint8_t* buffered);
// Ends the forwarder: closes every server, clears slot 51 and frees the anchor.
void PvnTerm(Task& t);

}  // namespace zuklog
