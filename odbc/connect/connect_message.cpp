// Building the connect request and reading its reply. The password goes through a scratch
// block that is wiped on every path; the reply's records are copied out of the received bytes
// only when part 1 lies inside them and holds each record whole.
#include "odbc/connect/connect_message.h"

#include <algorithm>
#include <cstring>

#include "zuk_cipher.h"
#include "zuk_xlate.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kCsfWord8 = 4;
constexpr uint32_t kCsfRequest = 16;
constexpr uint16_t kClearedFlags = 0x7FFF;
constexpr size_t kPasswordField = 32;

// Zero-fills the field, then copies what fits. A value as long as the field or longer leaves no
// terminating zero, so a reader has to go by the field size.
void Text(char* field, size_t size, std::string_view value) {
  std::memset(field, 0, size);
  std::memcpy(field, value.data(), std::min(size, value.size()));
}

// The password field: the characters in the network code, the 32 bytes enciphered.
bool EncipherPassword(StatusBlock* status, uint8_t* field, std::string_view password) {
  uint8_t scratch[kPasswordField + 1] = {};  // the cipher stores a 0 behind the data
  size_t n = std::min(kPasswordField, password.size());
  std::memcpy(scratch, password.data(), n);
  // Only the n characters are translated. The zero padding enters the cipher as it is: an
  // 8-character password becomes 8 translated bytes and 24 zeros.
  A1xHtoN(scratch, scratch, static_cast<uint32_t>(n));
  bool ok = VHSignonEncrypt(status, scratch, static_cast<int16_t>(kPasswordField)) != 0;
  if (ok) std::memcpy(field, scratch, kPasswordField);
  ZukWipe(scratch, sizeof scratch);
  return ok;
}

}  // namespace

// The threshold itself does not stream: 65536 gives 0x100002AF, 65537 gives 0x100003AF, and with
// connectOption set as well 0x100023AF.
uint32_t ConnectOptions(const ConnectFields& f) {
  uint32_t options = f.fetchBufferSize > kStreamingAbove ? kConnectOptionsStreaming : kConnectOptions;
  if (f.connectOption) options |= kConnectOptionExtra;
  return options;
}

bool BuildConnectMessage(StatusBlock* status, MSG1* m, const ConnectFields& f) {
  ZukStatusClear(status);
  auto* part1 = reinterpret_cast<uint8_t*>(m) + ZUK_MSG1_SIZE;
  // Assembled in a local and copied out whole, so part 1 stays untouched when the key or the
  // password step fails.
  BND1 b{};
  std::memcpy(b.cEyeCatcher, "BND1", 4);
  b.ulLength = ZUK_BND1_SIZE;
  b.ulOptions = ConnectOptions(f);
  Text(b.cDataSource, sizeof b.cDataSource, f.dataSource);
  Text(b.cUserId, sizeof b.cUserId, f.userId);
  char key[ZUK_SIGNON_KEY_MAX + 1] = {};
  // The && skips the enciphering when there is no key. The key is copied into the record either
  // way, which is why the failure branch wipes the record too.
  bool ok = VHGetSignonKey(status, key) != 0 && EncipherPassword(status, b.bPassword, f.password);
  std::memcpy(b.bKey, key, sizeof b.bKey);
  ZukWipe(key, sizeof key);
  if (!ok) {
    ZukWipe(&b, sizeof b);
    return false;
  }
  // Clamped in 64 bits before the cast: 0 becomes 512, and 0x100000200 becomes 0xFFFFFFFF instead
  // of wrapping to 0x200.
  uint64_t size = std::max<uint64_t>(f.fetchBufferSize, kSmallestMessageBuffer);
  b.ulBufferSize = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
  // Bit 0x100 is the one difference between the two option sets. Without it the field keeps its
  // zero.
  if (b.ulOptions & 0x100) b.ulFetchAhead = f.fetchAhead;
  b.ulCorrelation[0] = static_cast<uint32_t>(f.correlation[0]);
  b.ulCorrelation[1] = static_cast<uint32_t>(f.correlation[0] >> 32);
  b.status.usFlags = kClearedFlags;
  b.ulReplyForm = 1;
  Text(b.cClientId, sizeof b.cClientId, f.clientId);
  std::memcpy(part1, &b, sizeof b);
  ZukWipe(&b, sizeof b);

  CSF1 c{};
  std::memcpy(c.cEyeCatcher, "CSF1", 4);
  c.ulLength = ZUK_CSF1_SIZE;
  c.ulWord8 = kCsfWord8;
  c.ulRequest = kCsfRequest;
  c.status.usFlags = kClearedFlags;
  c.ulWord48 = 1;
  c.ulRows = 1;
  std::memcpy(part1 + ZUK_BND1_SIZE, &c, sizeof c);

  m->ulMessageClass = MC_OPEN;
  m->ulOrigin[0] = static_cast<uint32_t>(f.correlation[0]);
  m->ulOrigin[1] = static_cast<uint32_t>(f.correlation[0] >> 32);
  m->ulOrigin[2] = static_cast<uint32_t>(f.correlation[1]);
  m->ulOrigin[3] = static_cast<uint32_t>(f.correlation[1] >> 32);
  m->lRouteIndex = 1;
  m->route[0] = Msg1RoutePair{f.routeService, f.routeSession};
  Text(m->cSecondName, sizeof m->cSecondName, f.clientName);
  Text(m->cTarget, sizeof m->cTarget, f.dataSource);
  // Encoding comes last because it converts the records in place. A failure part way leaves some
  // of them converted, so the message must then be rebuilt, not encoded again.
  return VMEncode(status, part1, VMK_BND1) != 0 && VMEncode(status, part1 + ZUK_BND1_SIZE, VMK_CSF1) != 0 &&
         VMEncode(status, m, VMK_MSG1) != 0;
}

ConnectReply ReadConnectReply(const MSG1* m, uint64_t length) {
  ConnectReply r;
  r.messageClass = m->ulMessageClass;
  if (r.messageClass != MC_OPEN && r.messageClass != MC_CLOSE) {
    r.shape = ReplyShape::kOtherClass;
    return r;
  }
  const uint64_t offset = m->ulPart1Offset, part1 = m->ulPart1Length;
  // An offset below the header size would read header bytes as a record. With offset 260 and a
  // part of 888 bytes, at least 1148 bytes must have arrived.
  const bool inside = offset >= ZUK_MSG1_SIZE && offset + part1 <= length;
  const auto* bytes = reinterpret_cast<const uint8_t*>(m);
  StatusBlock st;
  if (inside && part1 >= ZUK_BND1_SIZE) {
    std::memcpy(&r.bnd, bytes + offset, ZUK_BND1_SIZE);
    // Decodes the copy, leaving the received bytes as they came. When this fails, bnd still holds
    // bytes but hasBnd stays false.
    r.hasBnd = VMDecodeLen(&st, &r.bnd, ZUK_BND1_SIZE, VMK_BND1) != 0;
  }
  if (r.messageClass == MC_CLOSE) {
    r.shape = ReplyShape::kRefusing;
    return r;
  }
  // The shape is still kMalformed from its initialiser, so this return and the next one report a
  // bad reply.
  if (!r.hasBnd || part1 < kConnectPart1) return r;
  std::memcpy(&r.csf, bytes + offset + ZUK_BND1_SIZE, ZUK_CSF1_SIZE);
  if (VMDecodeLen(&st, &r.csf, ZUK_CSF1_SIZE, VMK_CSF1) == 0) return r;
  // The table comes from the header's route array, not from part 1, so the assertion is what keeps
  // this copy inside its source.
  static_assert(sizeof r.routeTable <= sizeof m->route);
  std::memcpy(r.routeTable, m->route, sizeof r.routeTable);
  r.shape = ReplyShape::kAccepting;
  return r;
}

}  // namespace zuk::odbc
