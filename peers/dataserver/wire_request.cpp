// The header is decoded and checked with the message API's own routines (VMDecodeLen,
// VMCheckHeader); the connect record and the control block with VMDecodeLen over the bytes
// their part really holds; the body with AmtoLoc into a copy, which refuses any item that
// lies outside the body, and its argument values with AmRowValue. The SQL text's bytes are
// taken from the body as it arrived: they are in the server code page, not the fixed tables.
#include "wire_request.h"

#include <cstring>

#include "messaging/wire_bytes.h"
#include "zuk_sqlcodec.h"

namespace zds {

namespace {

using zuk::wire::loadBE16;
using zuk::wire::loadBE32;
using zuk::wire::loadHost;
using zuk::wire::storeHost;

// Upper bound checked in decodeBody before anything is sized or looped by the count the sender
// gave: 32767 sets pass this limit, 32768 are refused.
constexpr uint64_t kMaxSets = 32767;  // parameter sets of one request

// A field filled to its last byte has no terminator, so the scan stops at n as well as at the
// first zero byte.
std::string textField(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  return std::string(p, len);
}

// Needs at least sizeof(MSG1) bytes at m, already in host form. Copying into a local MSG1 avoids
// relying on the alignment of the byte buffer.
void readHeader(const uint8_t* m, MessageHeader& h) {
  MSG1 msg;
  std::memcpy(&msg, m, sizeof msg);
  h.total = msg.ulTotalLength;
  h.messageClass = msg.ulMessageClass;
  h.putMode = msg.ulPutMode;
  h.request = msg.ulRequest;
  h.part1Offset = msg.ulPart1Offset;
  h.part1Length = msg.ulPart1Length;
  h.part2Offset = msg.ulPart2Offset;
  h.part2Length = msg.ulPart2Length;
  std::memcpy(h.origin, msg.ulOrigin, sizeof h.origin);
  std::memcpy(h.tag, msg.cTag, sizeof h.tag);
  h.target = textField(msg.cTarget, sizeof msg.cTarget);
  h.secondName = textField(msg.cSecondName, sizeof msg.cSecondName);
  h.routeIndex = msg.lRouteIndex;
  std::memcpy(h.route, msg.route, sizeof h.route);
}

// Always returns false so that a decoder can leave with one statement. It overwrites whatever kind
// was set earlier.
bool fault(Received& r, std::string why) {
  r.kind = Received::Malformed;
  r.fault = std::move(why);
  return false;
}

// Part 1 holds the connect record directly followed by the control block; bytes beyond the two are
// ignored. The part's offset can be used unchecked here because VMCheckHeader has passed. Both
// blocks must decode before either is stored, so a failure leaves r.connect at its defaults.
bool decodeConnect(const uint8_t* m, Received& r) {
  const MessageHeader& h = r.header;
  if (h.part1Length < ZUK_BND1_SIZE + ZUK_CSF1_SIZE)
    return fault(r, "connect message without its connect record and control block");
  uint8_t bnd[ZUK_BND1_SIZE];
  uint8_t csf[ZUK_CSF1_SIZE];
  std::memcpy(bnd, m + h.part1Offset, sizeof bnd);
  std::memcpy(csf, m + h.part1Offset + ZUK_BND1_SIZE, sizeof csf);
  StatusBlock st;
  if (!VMDecodeLen(&st, bnd, sizeof bnd, VMK_BND1)) return fault(r, "connect record not decodable");
  if (!VMDecodeLen(&st, csf, sizeof csf, VMK_CSF1)) return fault(r, "control block not decodable");
  std::memcpy(&r.connect.bnd, bnd, sizeof bnd);
  std::memcpy(&r.connect.csf, csf, sizeof csf);
  r.kind = Received::Connect;
  return true;
}

// A string of a host-form body (checked by AmtoLoc): 16-bit length and bytes.
std::string bodyString(const std::vector<uint8_t>& b, uint32_t slot) {
  const uint32_t off = loadHost<uint32_t>(b.data() + slot);
  // Offset zero means the string is absent, which gives the same empty result as a string of
  // length zero.
  if (off == 0) return {};
  const uint64_t pos = uint64_t{off} + ZUK_AM_BASE;
  const uint16_t len = loadHost<uint16_t>(b.data() + pos);
  return std::string(reinterpret_cast<const char*>(b.data() + pos + 2), len);
}

// One argument block's values, read through AmRowValue from a body that holds just it.
bool readArgBlock(const uint8_t* block, uint32_t size, std::vector<WireArg>& out) {
  // AmRowValue works on a whole body and reads the row slot, so the block is wrapped in a minimal
  // one: a zeroed header, then the block, with only the total and the row offset filled in. The
  // block must already be in host form.
  std::vector<uint8_t> body(ZUK_AM_HEADER + uint64_t{size}, 0);
  storeHost<uint32_t>(body.data() + ZUK_AM_TOTAL, ZUK_AM_HEADER_TOTAL + size);
  storeHost<uint32_t>(body.data() + ZUK_AM_OFF_ROW, ZUK_AM_HEADER_TOTAL);
  std::memcpy(body.data() + ZUK_AM_HEADER, block, size);
  const uint16_t n = loadHost<uint16_t>(block + ZUK_RB_SQLD);
  for (uint32_t i = 0; i < n; ++i) {
    AmRowEntry e;
    if (!AmRowValue(body.data(), i, &e)) return false;
    WireArg a;
    a.type = e.sqltype;
    a.len = e.sqllen;
    // The null flag comes from the type's bit alone, while the bytes depend on whether AmRowValue
    // gave an address.
    a.null = (e.sqltype & ZUK_SQLT_NULL) != 0;
    if (e.value != nullptr) a.bytes.assign(e.value, e.value + e.extent);
    out.push_back(std::move(a));
  }
  return true;
}

bool decodeBody(const uint8_t* body, uint64_t held, Received& r) {
  SqlRequest& q = r.sql;
  // An absent body is not an error: the request stands with hasBody false. Zero reads the same in
  // either byte order.
  if (held < 4 || loadBE32(body) == 0) return true;  // no body
  if (held < ZUK_AM_HEADER) return fault(r, "request body shorter than its header");
  q.hasBody = true;
  // A row count of zero means one set. Each set takes at least ZUK_RB_ENTRIES bytes, so a count
  // that could not fit in the body is refused before AmtoLoc is given it.
  const uint64_t sets = q.csf.ulRows == 0 ? 1 : q.csf.ulRows;
  if (sets > kMaxSets || sets * ZUK_RB_ENTRIES > held)
    return fault(r, "more parameter sets than the body can hold");
  // These two tests run before the conversion, so they read the slots in network order from the
  // original body.
  const bool rowSlot = loadBE32(body + ZUK_AM_OFF_ROW) != 0;
  const bool args = loadBE32(body + ZUK_AM_OFF_ARGS) != 0;
  if (rowSlot && args && sets > 1) return fault(r, "row description with an array of parameters");
  // AmtoLoc writes the host form into b and leaves body untouched. From here on, numbers and
  // offsets come from b and can be followed, because the conversion has checked them.
  std::vector<uint8_t> b(held);
  if (!AmtoLoc(b.data(), body, sets, held)) return fault(r, "request body malformed");
  q.kind = b[ZUK_AM_KIND];
  q.option = b[ZUK_AM_OPTION];
  q.cursorName = bodyString(b, ZUK_AM_OFF_A);
  q.statementName = bodyString(b, ZUK_AM_OFF_B);
  if (const uint32_t off = loadHost<uint32_t>(b.data() + ZUK_AM_OFF_TEXT); off != 0) {
    // The text as it came: its length word in network order, its bytes untranslated.
    const uint64_t pos = uint64_t{off} + ZUK_AM_BASE;
    // The marker is read from the converted copy, the length itself from the original. In the long
    // form, length bytes 00 00 01 00 give 256 and the text starts 4 bytes after pos; in the short
    // form, 01 00 gives 256 and it starts after 2.
    const bool longForm = loadHost<uint16_t>(b.data() + ZUK_AM_LEN_TEXT) == ZUK_AM_TEXT_LONG;
    const uint64_t width = longForm ? 4 : 2;
    const uint64_t len = longForm ? loadBE32(body + pos) : loadBE16(body + pos);
    q.hasText = true;
    q.text.assign(reinterpret_cast<const char*>(body + pos + width), len);
  }
  if (const uint32_t off = loadHost<uint32_t>(b.data() + ZUK_AM_OFF_ROW); off != 0) {
    const uint8_t* rb = b.data() + off + ZUK_AM_BASE;
    const uint16_t n = loadHost<uint16_t>(rb + ZUK_RB_SQLD);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = rb + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * uint64_t{i};
      q.rowDesc.push_back(RowDescEntry{loadHost<uint16_t>(e), loadHost<uint16_t>(e + 2)});
    }
  }
  if (const uint32_t off = loadHost<uint32_t>(b.data() + ZUK_AM_OFF_ARGS); off != 0) {
    uint64_t pos = uint64_t{off} + ZUK_AM_BASE;
    // The argument blocks lie back to back, each starting with its own size, which leads to the
    // next. With sizes 40 and 56, the second block starts at pos + 40 and the walk ends at pos +
    // 96.
    for (uint64_t k = 0; k < sets; ++k) {
      const uint32_t size = loadHost<uint32_t>(b.data() + pos);
      std::vector<WireArg> set;
      if (!readArgBlock(b.data() + pos, size, set))
        return fault(r, "argument value outside its block");
      q.argSets.push_back(std::move(set));
      pos += size;
    }
  }
  return true;
}

bool decodeSql(const uint8_t* m, Received& r) {
  const MessageHeader& h = r.header;
  SqlRequest& q = r.sql;
  q.type = h.request;
  if (h.part1Length < ZUK_CSF1_SIZE) return fault(r, "request without its control block");
  uint8_t csf[ZUK_CSF1_SIZE];
  std::memcpy(csf, m + h.part1Offset, sizeof csf);
  StatusBlock st;
  if (!VMDecodeLen(&st, csf, sizeof csf, VMK_CSF1)) return fault(r, "control block not decodable");
  std::memcpy(&q.csf, csf, sizeof csf);
  // Set before the body is decoded, so that a fault there can still turn the kind into Malformed.
  r.kind = Received::Request;
  if (h.part2Length == 0) return true;
  return decodeBody(m + h.part2Offset, h.part2Length, r);
}

}  // namespace

namespace {

// The header of m is in host form.
Received decodeHostHeader(std::vector<uint8_t>& m) {
  // The decoders' results are not looked at, since a failure is already recorded in r. A message
  // malformed in its parts still has headerSound true and its header filled in, unlike one that
  // fails the header check.
  Received r;
  StatusBlock st;
  if (!VMCheckHeader(&st, m.data(), m.size())) {
    fault(r, "header lengths outside the message");
    return r;
  }
  readHeader(m.data(), r.header);
  r.headerSound = true;
  switch (r.header.messageClass) {
    case MC_OPEN:
      decodeConnect(m.data(), r);
      break;
    case MC_CLOSE:
      // Within the close class, only the request code tells a cancel from a disconnect; any code
      // but kSrtCancel ends up as the latter.
      r.kind = r.header.request == kSrtCancel ? Received::Cancel : Received::Disconnect;
      break;
    case MC_DATA:
      decodeSql(m.data(), r);
      break;
    default:
      r.kind = Received::Other;
      break;
  }
  return r;
}

}  // namespace

Received DecodeMessage(const uint8_t* message, uint64_t length) {
  if (message == nullptr || length < ZUK_MSG1_SIZE) {
    Received r;
    fault(r, "message shorter than its header");
    return r;
  }
  // The header is decoded in place, so this works on a copy and the caller's bytes stay as they
  // arrived.
  std::vector<uint8_t> m(message, message + length);
  StatusBlock st;
  if (!VMDecodeLen(&st, m.data(), length, VMK_MSG1)) {
    Received r;
    fault(r, "header not decodable");
    return r;
  }
  return decodeHostHeader(m);
}

// Differs from DecodeMessage only in skipping the header decoding; the size check, the check of
// the part lengths and the decoding of the parts are the same.
Received DecodeReceived(const uint8_t* message, uint64_t length) {
  if (message == nullptr || length < ZUK_MSG1_SIZE) {
    Received r;
    fault(r, "message shorter than its header");
    return r;
  }
  std::vector<uint8_t> m(message, message + length);
  return decodeHostHeader(m);
}

uint32_t CancelledSequence(const MessageHeader& cancel) {
  uint32_t n = 0;
  // The first character is the most significant digit, and eight digits of four bits fill the
  // 32-bit result exactly: "0000001F" gives 31. A single character that is no hexadecimal digit, a
  // blank or zero byte included, makes the whole result 0.
  for (char c : cancel.tag) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    n = n << 4 | digit;
  }
  return n;
}

// Returns string literals, never null, so the caller has nothing to free and can print the result
// for any code.
const char* RequestName(uint32_t type) {
  switch (type) {
    case kSrtCommit: return "COMMIT";
    case kSrtRollback: return "ROLLBACK";
    case kSrtClose: return "CLOSE";
    case kSrtDescribe: return "DESCRIBE";
    case kSrtExecute: return "EXECUTE";
    case kSrtFetch: return "FETCH";
    case kSrtOpen: return "OPEN";
    case kSrtPrepare: return "PREPARE";
    case kSrtCancel: return "CANCEL";
    default: return "UNKNOWN";
  }
}

}  // namespace zds
