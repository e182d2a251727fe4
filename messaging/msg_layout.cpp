// The in-place encodings of the message header and of the three part-1 control blocks. Each
// record has one codec: a table of its fields (offset, width, form) that encoding walks from
// host to network form and decoding walks back, with explicit byte loads and stores at those
// offsets. Bytes that no field names (a connect record's password and key) travel unchanged.
#include <cstring>

#include "messaging/wire_bytes.h"
#include "zuk_message.h"
#include "zuk_xlate.h"

namespace {

using namespace zuk::wire;

enum class Form : uint8_t {
  Word32,  // 32-bit integers, big-endian on the wire
  Word16,  // 16-bit integers, big-endian on the wire
  Text,    // EBCDIC on the wire, ASCII in host form
  TextOut  // translated to EBCDIC on encoding only: decoding leaves the server's code page
};

struct Field {
  uint16_t offset;
  uint16_t size;  // bytes; a multiple of the integer width for Word32 and Word16
  Form form;
};

#define ZUK_FIELD(rec, member, form)                       \
  Field {                                                  \
    offsetof(rec, member), sizeof(rec::member), Form::form \
  }

// A StatusBlock image in wire form: two 16-bit words (usGenRC, usFlags), three 32-bit words.
#define ZUK_STATUS_IMAGE(rec, member)                                  \
  Field{offsetof(rec, member), 4, Form::Word16}, Field {               \
    static_cast<uint16_t>(offsetof(rec, member) + 4), 12, Form::Word32 \
  }

constexpr Field kMsg1Fields[] = {
    ZUK_FIELD(MSG1, ulTotalLength, Word32),
    ZUK_FIELD(MSG1, cEyeCatcher, Text),
    ZUK_FIELD(MSG1, cTag, Text),
    ZUK_FIELD(MSG1, ulOrigin, Word32),
    ZUK_FIELD(MSG1, ulMessageClass, Word32),
    ZUK_FIELD(MSG1, ulPutMode, Word32),
    ZUK_FIELD(MSG1, ulRequest, Word32),
    ZUK_FIELD(MSG1, ulPart1Offset, Word32),
    ZUK_FIELD(MSG1, ulPart1Length, Word32),
    ZUK_FIELD(MSG1, ulPart2Offset, Word32),
    ZUK_FIELD(MSG1, ulPart2Length, Word32),
    ZUK_FIELD(MSG1, cTarget, Text),
    ZUK_FIELD(MSG1, cSecondName, Text),
    ZUK_FIELD(MSG1, ulVersion, Word32),
    ZUK_FIELD(MSG1, lRouteIndex, Word32),
    ZUK_FIELD(MSG1, route, Word32),
};

constexpr Field kBnd1Fields[] = {
    ZUK_FIELD(BND1, cEyeCatcher, Text), ZUK_FIELD(BND1, ulLength, Word32),
    ZUK_FIELD(BND1, ulWord8, Word32), ZUK_FIELD(BND1, ulOptions, Word32),
    ZUK_FIELD(BND1, cDataSource, Text), ZUK_FIELD(BND1, cUserId, Text),
    // 64-111: enciphered password, key and eight further bytes, unchanged.
    ZUK_FIELD(BND1, ulWord112, Word32), ZUK_FIELD(BND1, ulBufferSize, Word32),
    ZUK_FIELD(BND1, ulFetchAhead, Word32), ZUK_FIELD(BND1, ulWord124, Word32),
    ZUK_FIELD(BND1, ulCorrelation, Word32), ZUK_STATUS_IMAGE(BND1, status),
    ZUK_FIELD(BND1, cMessage, Text), ZUK_FIELD(BND1, ulReplyForm, Word32),
    ZUK_FIELD(BND1, ulServerVersion, Word32), ZUK_FIELD(BND1, ulServerRelease, Word32),
    ZUK_FIELD(BND1, cClientId, Text), ZUK_FIELD(BND1, ulWord332, Word32),
    // 336 onward: unchanged.
};

constexpr Field kCsf1Fields[] = {
    ZUK_FIELD(CSF1, cEyeCatcher, Text), ZUK_FIELD(CSF1, ulLength, Word32),
    ZUK_FIELD(CSF1, ulWord8, Word32),   ZUK_FIELD(CSF1, ulRequest, Word32),
    ZUK_FIELD(CSF1, ulWord16, Word32),  ZUK_FIELD(CSF1, ulWord20, Word32),
    ZUK_FIELD(CSF1, ulWord24, Word32),  ZUK_STATUS_IMAGE(CSF1, status),
    ZUK_FIELD(CSF1, ulWord44, Word32),  ZUK_FIELD(CSF1, ulWord48, Word32),
    ZUK_FIELD(CSF1, ulRows, Word32),    ZUK_FIELD(CSF1, cName, Text),
};

constexpr Field kSqlcaFields[] = {
    ZUK_FIELD(SQLCA, sqlcaid, Text),     ZUK_FIELD(SQLCA, sqlcabc, Word32),
    ZUK_FIELD(SQLCA, sqlcode, Word32),   ZUK_FIELD(SQLCA, sqlerrml, Word16),
    ZUK_FIELD(SQLCA, sqlerrmc, TextOut), ZUK_FIELD(SQLCA, sqlerrp, Text),
    ZUK_FIELD(SQLCA, sqlerrd, Word32),   ZUK_FIELD(SQLCA, sqlwarn, Text),
    ZUK_FIELD(SQLCA, sqlword, Word32),
};

#undef ZUK_FIELD
#undef ZUK_STATUS_IMAGE

struct Layout {
  const Field* fields;
  size_t count;
  uint32_t extent;  // bytes the encoding covers, from the start of the block
};

// Fields ascend without overlap, stay inside the record, and integer runs are whole words;
// coveredBytes tells how much of the record the fields name.
template <size_t N>
constexpr bool wellFormed(const Field (&f)[N], uint32_t extent) {
  uint32_t next = 0;
  for (const Field& x : f) {
    if (x.offset < next || x.size == 0) return false;
    if (x.form == Form::Word32 && x.size % 4 != 0) return false;
    if (x.form == Form::Word16 && x.size % 2 != 0) return false;
    next = static_cast<uint32_t>(x.offset) + x.size;
  }
  return next == extent;
}
template <size_t N>
constexpr uint32_t coveredBytes(const Field (&f)[N]) {
  uint32_t sum = 0;
  for (const Field& x : f) sum += x.size;
  return sum;
}

static_assert(wellFormed(kMsg1Fields, ZUK_MSG1_SIZE));
static_assert(coveredBytes(kMsg1Fields) == ZUK_MSG1_SIZE, "every header byte is a field");
static_assert(wellFormed(kBnd1Fields, ZUK_BND1_ENCODED));
static_assert(coveredBytes(kBnd1Fields) == ZUK_BND1_ENCODED - 48, "only 64-111 unchanged");
static_assert(wellFormed(kCsf1Fields, ZUK_CSF1_SIZE));
static_assert(coveredBytes(kCsf1Fields) == ZUK_CSF1_SIZE, "every CSF1 byte is a field");
static_assert(wellFormed(kSqlcaFields, ZUK_SQLCA_SIZE));
static_assert(coveredBytes(kSqlcaFields) == ZUK_SQLCA_SIZE, "every SQLCA byte is a field");

template <size_t N>
constexpr Layout layout(const Field (&f)[N], uint32_t extent) {
  return Layout{f, N, extent};
}

const Layout* layoutOf(uint32_t kind) {
  static constexpr Layout kMsg1 = layout(kMsg1Fields, ZUK_MSG1_SIZE);
  static constexpr Layout kBnd1 = layout(kBnd1Fields, ZUK_BND1_ENCODED);
  static constexpr Layout kCsf1 = layout(kCsf1Fields, ZUK_CSF1_SIZE);
  static constexpr Layout kSqlca = layout(kSqlcaFields, ZUK_SQLCA_SIZE);
  switch (kind) {
    case VMK_MSG1:
      return &kMsg1;
    case VMK_BND1:
      return &kBnd1;
    case VMK_CSF1:
      return &kCsf1;
    case VMK_SQLCA:
      return &kSqlca;
    default:
      return nullptr;
  }
}

enum class Direction { ToNetwork, ToHost };

// Turns every field of the record in place. Fields are disjoint, so the order does not
// matter; the walk goes by ascending offset.
void turnFields(const Layout& l, uint8_t* block, Direction d) {
  const bool out = d == Direction::ToNetwork;
  for (size_t i = 0; i < l.count; ++i) {
    const Field& f = l.fields[i];
    uint8_t* p = block + f.offset;
    switch (f.form) {
      case Form::Word32:
        for (uint16_t k = 0; k < f.size; k += 4) out ? hostToNet32(p + k) : netToHost32(p + k);
        break;
      case Form::Word16:
        for (uint16_t k = 0; k < f.size; k += 2) out ? hostToNet16(p + k) : netToHost16(p + k);
        break;
      case Form::Text:
        out ? A1xHtoN(p, p, f.size) : A1xNtoH(p, p, f.size);
        break;
      case Form::TextOut:
        if (out) A1xHtoN(p, p, f.size);
        break;
    }
  }
}

// The eye-catcher test of decoding, made before the block is changed. A header must carry
// EBCDIC "MSG1"; a connect record, once translated, must begin "BND" or "MSG". The connect
// record's test runs on a copy, so that a refused block stays wholly in network form.
bool eyeCatcherAccepted(uint32_t kind, const uint8_t* block) {
  static constexpr uint8_t kNetMsg1[4] = {0xD4, 0xE2, 0xC7, 0xF1};
  switch (kind) {
    case VMK_MSG1:
      return std::memcmp(block + offsetof(MSG1, cEyeCatcher), kNetMsg1, 4) == 0;
    case VMK_BND1: {
      uint8_t eye[4];
      A1xNtoH(eye, block + offsetof(BND1, cEyeCatcher), sizeof eye);
      return std::memcmp(eye, "BND", 3) == 0 || std::memcmp(eye, "MSG", 3) == 0;
    }
    default:
      return true;
  }
}

uint32_t clamp32(uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

int refuse(StatusBlock* status, uint32_t spcRC, uint32_t d0, uint32_t d1) {
  ZukStatusSet(status, ZUK_RC_SEVERE, 1, spcRC, d0, d1);
  return 0;
}

int encode(StatusBlock* status, void* block, const uint64_t* length, uint32_t kind) {
  const Layout* l = layoutOf(kind);
  if (block == nullptr || l == nullptr) return 0;
  if (length != nullptr && *length < l->extent)
    return refuse(status, ZUK_VM_SHORT_BLOCK, l->extent, clamp32(*length));
  turnFields(*l, static_cast<uint8_t*>(block), Direction::ToNetwork);
  return 1;
}

int decode(StatusBlock* status, void* block, const uint64_t* length, uint32_t kind) {
  if (block == nullptr) return 0;
  const Layout* l = layoutOf(kind);
  if (l == nullptr) return refuse(status, ZUK_VM_DECODE_FAILED, 0, 0);
  if (length != nullptr && *length < l->extent)
    return refuse(status, ZUK_VM_SHORT_BLOCK, l->extent, clamp32(*length));
  auto* bytes = static_cast<uint8_t*>(block);
  if (!eyeCatcherAccepted(kind, bytes)) return refuse(status, ZUK_VM_DECODE_FAILED, 0, 0);
  turnFields(*l, bytes, Direction::ToHost);
  return 1;
}

}  // namespace

extern "C" {

ZUK_API int VMEncode(StatusBlock* status, void* block, uint32_t kind) {
  return encode(status, block, nullptr, kind);
}

ZUK_API int VMDecode(StatusBlock* status, void* block, uint32_t kind) {
  return decode(status, block, nullptr, kind);
}

ZUK_API int VMEncodeLen(StatusBlock* status, void* block, uint64_t length, uint32_t kind) {
  return encode(status, block, &length, kind);
}

ZUK_API int VMDecodeLen(StatusBlock* status, void* block, uint64_t length, uint32_t kind) {
  return decode(status, block, &length, kind);
}

ZUK_API uint32_t VMRecordSize(uint32_t kind) {
  const Layout* l = layoutOf(kind);
  return l == nullptr ? 0 : l->extent;
}

ZUK_API int VMCheckHeader(StatusBlock* status, const void* message, uint64_t held) {
  if (message == nullptr || held < ZUK_MSG1_SIZE)
    return refuse(status, ZUK_VM_SHORT_BLOCK, ZUK_MSG1_SIZE, clamp32(held));
  const auto* m = static_cast<const uint8_t*>(message);
  if (std::memcmp(m + offsetof(MSG1, cEyeCatcher), "MSG1", 4) != 0)
    return refuse(status, ZUK_VM_DECODE_FAILED, 0, 0);
  const uint64_t total = loadHost<uint32_t>(m + offsetof(MSG1, ulTotalLength));
  if (total < ZUK_MSG1_SIZE || total > held)
    return refuse(status, ZUK_VM_BAD_LENGTHS, offsetof(MSG1, ulTotalLength), clamp32(total));
  struct Part {
    size_t offsetWord, lengthWord;
  };
  static constexpr Part kParts[] = {{offsetof(MSG1, ulPart1Offset), offsetof(MSG1, ulPart1Length)},
                                    {offsetof(MSG1, ulPart2Offset), offsetof(MSG1, ulPart2Length)}};
  for (const Part& p : kParts) {
    const uint64_t length = loadHost<uint32_t>(m + p.lengthWord);
    if (length == 0) continue;  // an empty part may carry any offset (extended messages do)
    const uint64_t offset = loadHost<uint32_t>(m + p.offsetWord);
    if (offset < ZUK_MSG1_SIZE)
      return refuse(status, ZUK_VM_BAD_LENGTHS, static_cast<uint32_t>(p.offsetWord),
                    static_cast<uint32_t>(offset));
    if (offset + length > total)
      return refuse(status, ZUK_VM_BAD_LENGTHS, static_cast<uint32_t>(p.lengthWord),
                    static_cast<uint32_t>(length));
  }
  return 1;
}

}  // extern "C"
