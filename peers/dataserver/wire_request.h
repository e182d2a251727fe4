// Decoding of what arrives on a session: the message header, the connect record, and the
// control block and body of an SQL request. Every length, count and offset is checked against
// the bytes that arrived before it is used (the library's checked decoders do the body); a
// message that fails a check becomes a Received of kind Malformed that says why.
#ifndef ZUKDATASRV_WIRE_REQUEST_H
#define ZUKDATASRV_WIRE_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "zuk_message.h"

namespace zds {

// The header fields of a received message, in host form.
struct MessageHeader {
  uint32_t total = 0;
  uint32_t messageClass = 0;
  uint32_t putMode = 0;
  uint32_t request = 0;
  uint32_t part1Offset = 0, part1Length = 0, part2Offset = 0, part2Length = 0;
  uint32_t origin[4] = {0, 0, 0, 0};
  char tag[8] = {};
  std::string target;      // offset 60; a cancel carries the statement name here
  std::string secondName;  // offset 92
  int32_t routeIndex = 0;
  Msg1RoutePair route[ZUK_MSG1_ROUTE_PAIRS] = {};
};

// One value of an argument block as it travelled: entry type and length and the bytes.
struct WireArg {
  uint16_t type = 0;
  uint16_t len = 0;
  bool null = false;
  std::vector<uint8_t> bytes;  // network form
};

struct RowDescEntry {  // the driver's row-description block: the types it expects
  uint16_t type, len;
};

struct SqlRequest {
  uint32_t type = 0;          // the server request type (header +40)
  CSF1 csf{};                 // host form
  uint8_t kind = 0, option = 0;
  bool hasBody = false;
  std::string cursorName;     // string A
  std::string statementName;  // string B
  bool hasText = false;
  std::string text;           // the SQL text's bytes in the server code page
  std::vector<RowDescEntry> rowDesc;
  std::vector<std::vector<WireArg>> argSets;  // one per argument block
};

struct ConnectRequest {
  BND1 bnd{};  // host form; the password and key bytes as they came
  CSF1 csf{};
};

struct Received {
  enum Kind { Connect, Request, Disconnect, Cancel, Other, Malformed } kind = Malformed;
  MessageHeader header;
  bool headerSound = false;  // the header decoded and its lengths fit the bytes that came
  std::string fault;         // Malformed: what was wrong
  ConnectRequest connect;
  SqlRequest sql;
};

// Decodes a whole received message (network form, `length` bytes as they arrived).
Received DecodeMessage(const uint8_t* message, uint64_t length);
// The same for a message whose header the message API has decoded already (its parts as
// they arrived).
Received DecodeReceived(const uint8_t* message, uint64_t length);

// The server request types (header +40, CSF1 +12).
enum RequestType : uint32_t {
  kSrtCommit = 0,
  kSrtRollback = 1,
  kSrtClose = 5,
  kSrtDescribe = 18,
  kSrtExecute = 20,
  kSrtFetch = 23,
  kSrtOpen = 32,
  kSrtPrepare = 33,
  kSrtCancel = 254
};

const char* RequestName(uint32_t type);

// The request a cancel names by its sequence number: the 8 hexadecimal digits of the cancel's
// tag, matched against the last correlation word of the requests (where the driver carries its
// sequence numbers). 0 when the tag holds none: the cancel is for whatever of its statement
// runs.
uint32_t CancelledSequence(const MessageHeader& cancel);

}  // namespace zds

#endif
