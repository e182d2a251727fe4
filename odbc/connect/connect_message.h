// The connect dialogue's two messages: the class-16 connect request (MSG1 header, BND1 connect
// record with the enciphered password, CSF1) built in network form, and the server's reply
// read back with every length checked against the bytes that arrived.
#ifndef ZUK_ODBC_CONNECT_MESSAGE_H
#define ZUK_ODBC_CONNECT_MESSAGE_H

#include <cstdint>
#include <string_view>

#include "zuk_message.h"
#include "zuk_status.h"

namespace zuk::odbc {

inline constexpr uint32_t kConnectOptions = 0x100002AF;
inline constexpr uint32_t kConnectOptionsStreaming = 0x100003AF;
inline constexpr uint32_t kConnectOptionExtra = 0x2000;       // connection attribute 999999
inline constexpr uint32_t kReturnedOptionsIgnored = 0x10000000;
inline constexpr uint64_t kStreamingAbove = 65536;
inline constexpr uint32_t kSmallestMessageBuffer = 512;
inline constexpr uint32_t kConnectPart1 = ZUK_BND1_SIZE + ZUK_CSF1_SIZE;  // 888
inline constexpr uint32_t kReplyFormVersion = 2;

struct ConnectFields {
  std::string_view dataSource;  // upper case; cut to 16 characters in the record
  std::string_view userId;      // cut to 32
  std::string_view password;    // cut to 32; never kept in the fields beyond the build
  uint64_t fetchBufferSize = 0;
  uint32_t fetchAhead = 0;      // sent with the streaming options only
  bool connectOption = false;   // asks for option bit 0x2000
  uint64_t correlation[2] = {}; // process id word, thread id word
  std::string_view clientId;    // "4" and the session's peer text; cut to 40
  std::string_view clientName;  // the environment's; cut to 32
  uint32_t routeService = 0;    // low halves of the server service and session handles
  uint32_t routeSession = 0;
};

// The BND1 option flags for the fields.
uint32_t ConnectOptions(const ConnectFields& f);

// Fills a message of 260 + 888 bytes (header, BND1, CSF1) in network form; the password is
// translated to the network code and enciphered with the process's sign-on key, and no copy of
// it is left behind. False with the status when the key is missing or an encoding fails.
bool BuildConnectMessage(StatusBlock* status, MSG1* m, const ConnectFields& f);

enum class ReplyShape {
  kAccepting,  // class 16 with BND1 and CSF1
  kRefusing,   // class 32 (bnd valid only when hasBnd)
  kOtherClass,
  kMalformed,  // class 16 whose part 1 does not hold both records, or records that do not decode
};

struct ConnectReply {
  ReplyShape shape = ReplyShape::kMalformed;
  uint32_t messageClass = 0;
  bool hasBnd = false;
  BND1 bnd{};
  CSF1 csf{};
  uint8_t routeTable[112] = {};
};

// Reads a received reply whose header VMGet decoded and checked against the length bytes
// that arrived (length is that count).
ConnectReply ReadConnectReply(const MSG1* m, uint64_t length);

}  // namespace zuk::odbc

#endif
