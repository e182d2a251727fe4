// Built from the layouts of the driver's dialogue: the connect record, the request body (the
// header template, strings each at the next multiple of 4, the SQL text last), the row
// description and argument blocks, CSF1 and a zero SQLCA in part 1. Replies are decoded with
// VMDecode, AmtoLocal and AmRowValue, as the driver reads them.
#include "dialogue.h"

#include <cstdio>
#include <cstring>

#include "messaging/wire_bytes.h"
#include "zuk_cipher.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"
#include "zuk_xlate.h"

namespace dlg {

namespace {

using zuk::wire::loadBE16;
using zuk::wire::loadBE32;
using zuk::wire::loadHost;
using zuk::wire::storeBE32;
using zuk::wire::storeHost;

// Composes the client's messages in host byte order and turns them into network form as the last
// step; for replies it works the other way round. The request helpers fill a RequestParams,
// RequestMessage lays out the body and its control blocks, and message() puts the encoded header
// in front. DecodeReply and DecodeConnectReply check that header first and set ok only once
// everything they need has been read. Character arguments, SQL text and decoded text need a
// converter handle from OpenConverters, which shares the process-wide CTABLE with the other
// converters.
void text(char* field, size_t size, const std::string& s) {
  std::memset(field, 0, size);
  std::memcpy(field, s.data(), std::min(size, s.size()));
}

// Puts header, part 1 and part 2 into one buffer. Both parts must already be in network form,
// because only the header is encoded here.
Bytes message(uint32_t cls, uint32_t request, const uint32_t corr[4], const std::string& target,
              const Bytes& part1, const Bytes& part2, const std::string& tag = {}) {
  MSG1 h{};
  h.ulTotalLength = static_cast<uint32_t>(ZUK_MSG1_SIZE + part1.size() + part2.size());
  std::memcpy(h.cEyeCatcher, "MSG1", 4);
  text(h.cTag, sizeof h.cTag, tag);
  std::memcpy(h.ulOrigin, corr, sizeof h.ulOrigin);
  h.ulMessageClass = cls;
  h.ulPutMode = ZUK_MSG1_PUTMODE_ALLOC;
  h.ulRequest = request;
  h.ulPart1Offset = ZUK_MSG1_SIZE;
  h.ulPart1Length = static_cast<uint32_t>(part1.size());
  h.ulPart2Offset = static_cast<uint32_t>(ZUK_MSG1_SIZE + part1.size());
  h.ulPart2Length = static_cast<uint32_t>(part2.size());
  // text() zero-fills a short name and cuts a long one to the field, in which case no terminating
  // zero is left.
  text(h.cTarget, sizeof h.cTarget, target);
  text(h.cSecondName, sizeof h.cSecondName, "TESTCLIENT");
  h.ulVersion = ZUK_MSG1_VERSION;
  h.lRouteIndex = 1;
  h.route[0] = Msg1RoutePair{0x1234, 1};
  Bytes m(h.ulTotalLength);
  std::memcpy(m.data(), &h, sizeof h);
  if (!part1.empty()) std::memcpy(m.data() + ZUK_MSG1_SIZE, part1.data(), part1.size());
  if (!part2.empty()) std::memcpy(m.data() + ZUK_MSG1_SIZE + part1.size(), part2.data(), part2.size());
  StatusBlock st;
  // Encoding works in place on the copy in m, so it has to follow the last use of the header's
  // lengths in host form.
  VMEncode(&st, m.data(), VMK_MSG1);
  return m;
}

Bytes csf(uint32_t type, uint32_t bodyBytes, uint32_t word44, int32_t word48, uint32_t rows) {
  CSF1 c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.cEyeCatcher, "CSF1", 4);
  c.ulLength = ZUK_CSF1_SIZE;
  c.ulRequest = type;
  c.ulWord16 = bodyBytes;
  c.status.usFlags = 0x7FFF;
  c.ulWord44 = word44;
  c.ulWord48 = static_cast<uint32_t>(word48);
  c.ulRows = rows;
  Bytes b(sizeof c);
  std::memcpy(b.data(), &c, sizeof c);
  StatusBlock st;
  VMEncode(&st, b.data(), VMK_CSF1);
  return b;
}

// Rounds up to the next multiple of 4, so 5 becomes 8 and 8 stays 8. The sum is formed in 64 bits
// and cannot wrap before the cast.
uint32_t round4(uint64_t v) {
  return static_cast<uint32_t>((v + 3) & ~uint64_t{3});
}

// Appends a 16-bit length and bytes at item offset `off` of a host-form body.
void putString(Bytes& body, uint32_t off, const void* bytes, uint16_t len) {
  // Item offsets do not count the body's leading length word, hence the extra 4. "S1" at offset 40
  // has its length at byte 44 and its characters at 46 and 47. The body only grows here, and any
  // gap is filled with zeros.
  if (body.size() < off + 4ull + 2 + len) body.resize(off + 4ull + 2 + len, 0);
  storeHost<uint16_t>(body.data() + off + 4, len);
  std::memcpy(body.data() + off + 6, bytes, len);
}

// A row block at item offset `at`: the row-description form (entries of type and length,
// value offset 0, no values) or the argument form (values in network form, each slot
// rounded up to 4). Returns its size.
uint32_t putBlock(Bytes& body, uint32_t at, const std::vector<Arg>& entries, bool values) {
  const uint32_t n = static_cast<uint32_t>(entries.size());
  // The 12 fixed bytes plus 6 for each entry, rounded up to 4: one entry gives 20, two give 24.
  const uint32_t head = (6 * n + 15) & 0xFFFC;
  uint32_t size = head;
  for (const Arg& a : entries) size += round4(a.value.size());
  // Sets the body's end exactly at the block's end, so the block must be the last item so far;
  // anything behind it would be cut off.
  body.resize(at + 4ull + size, 0);
  uint8_t* b = body.data() + at + 4;
  storeHost<uint32_t>(b, size);
  storeHost<uint32_t>(b + 4, head);
  storeHost<uint16_t>(b + 8, static_cast<uint16_t>(n));
  storeHost<uint16_t>(b + 10, static_cast<uint16_t>(n));
  uint32_t pos = head;
  for (uint32_t i = 0; i < n; ++i) {
    const Arg& a = entries[i];
    // A null entry is marked with 0x2000 in its type. Its value is empty and takes no slot, so the
    // offset written for it is also that of the next value.
    storeHost<uint16_t>(b + 12 + 6 * i, a.null ? static_cast<uint16_t>(a.type | 0x2000) : a.type);
    storeHost<uint16_t>(b + 14 + 6 * i, a.len);
    storeHost<uint16_t>(b + 16 + 6 * i, static_cast<uint16_t>(values ? pos : 0));
    if (!a.value.empty()) std::memcpy(b + pos, a.value.data(), a.value.size());
    // Advances by the rounded slot, matching the sum in size. An integer followed by "abc" gets
    // offsets 24 and 28 in a block of 32 bytes.
    pos += round4(a.value.size());
  }
  return size;
}

}  // namespace

// Does nothing when the table exists, so it can be called repeatedly.
void EnsureControlTable() {
  StatusBlock st;
  if (CTABLE == nullptr) VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE");
}

// The control table is made before ZukControlPool() is called. The caller gives the returned
// handle back through CloseConverters.
NlsHandle* OpenConverters(const char* server, const char* client) {
  EnsureControlTable();
  StatusBlock st;
  return VHNLSInit(&st, server, client, NLS_SETTING_CONFIGURED, NLS_SETTING_CONFIGURED,
                   NLS_SETTING_CONFIGURED, NLS_SETTING_CONFIGURED, ZukControlPool());
}

void CloseConverters(NlsHandle* h) {
  StatusBlock st;
  if (h != nullptr) VHNLSTerm(&st, h);
}

// Builds part 1 from two separately encoded blocks, since VMEncode handles one block kind at a
// time. Part 2 stays empty.
Bytes ConnectMessage(const ConnectParams& p) {
  BND1 b;
  std::memset(&b, 0, sizeof b);
  std::memcpy(b.cEyeCatcher, "BND1", 4);
  b.ulLength = ZUK_BND1_SIZE;
  const bool stream = p.fetchBuffer > 65536;
  // Explicit options win. Otherwise a fetch buffer above 65536 adds bit 0x100, and only such a
  // buffer sends the fetch-ahead count; the default of 32768 gives 0x100002AF and a count of 0.
  b.ulOptions = p.options != 0 ? p.options : stream ? 0x100003AFu : 0x100002AFu;
  text(b.cDataSource, sizeof b.cDataSource, p.dataSource);
  text(b.cUserId, sizeof b.cUserId, p.user);
  uint8_t pw[33] = {};
  std::memcpy(pw, p.password.data(), std::min<size_t>(32, p.password.size()));
  // The text is converted before it is enciphered, and only over its own length, so the padding up
  // to 32 bytes is zero when all 32 are enciphered. A password longer than 32 bytes is cut.
  A1xHtoN(pw, pw, static_cast<uint32_t>(std::min<size_t>(32, p.password.size())));
  EncryptData(p.key.c_str(), pw, 32);
  std::memcpy(b.bPassword, pw, 32);
  // The key sent is independent of the one used above, so a test can let the two differ.
  std::memcpy(b.bKey, p.sentKey.data(), std::min<size_t>(8, p.sentKey.size()));
  b.ulBufferSize = static_cast<uint32_t>(p.fetchBuffer < 512 ? 512 : p.fetchBuffer);
  if (stream) b.ulFetchAhead = p.fetchAhead;
  b.ulCorrelation[0] = p.correlation[0];
  b.ulCorrelation[1] = p.correlation[1];
  b.status.usFlags = 0x7FFF;
  b.ulReplyForm = 1;
  text(b.cClientId, sizeof b.cClientId, "4127.0.0.1");
  Bytes part1(ZUK_BND1_SIZE);
  std::memcpy(part1.data(), &b, sizeof b);
  StatusBlock st;
  VMEncode(&st, part1.data(), VMK_BND1);
  // Built by hand instead of with csf(), which leaves ulWord8 at zero.
  CSF1 c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.cEyeCatcher, "CSF1", 4);
  c.ulLength = ZUK_CSF1_SIZE;
  c.ulWord8 = 4;
  c.ulRequest = 16;
  c.status.usFlags = 0x7FFF;
  c.ulWord48 = 1;
  c.ulRows = 1;
  Bytes cs(sizeof c);
  std::memcpy(cs.data(), &c, sizeof c);
  VMEncode(&st, cs.data(), VMK_CSF1);
  part1.insert(part1.end(), cs.begin(), cs.end());
  return message(MC_OPEN, 0, p.correlation, p.dataSource, part1, {});
}

Bytes CloseMessage(const uint32_t correlation[4]) {
  return message(MC_CLOSE, 0, correlation, "SQLITE", {}, {});
}

Bytes CancelMessage(const uint32_t correlation[4], const std::string& statement) {
  return message(MC_CLOSE, 254, correlation, statement, {}, {});
}

// The buffer holds 8 digits and snprintf's terminator, which the string leaves out: sequence 0x44
// travels as "00000044".
Bytes CancelMessage(const uint32_t correlation[4], const std::string& statement, uint32_t sequence) {
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(sequence));
  return message(MC_CLOSE, 254, correlation, statement, {}, {}, std::string(tag, 8));
}

Arg IntArg(int32_t v) {
  Arg a{497, 4, Bytes(4)};
  storeBE32(a.value.data(), static_cast<uint32_t>(v));
  return a;
}

// The declared length is 2, but the value is sign-extended to a 4-byte big-endian word: -1 becomes
// FF FF FF FF.
Arg SmallArg(int16_t v) {
  Arg a{501, 2, Bytes(4)};
  storeBE32(a.value.data(), static_cast<uint32_t>(static_cast<int32_t>(v)));
  return a;
}

// Takes the encoded text to be as long as the client's, one byte for each byte. The spare byte in
// the buffer is dropped afterwards, and the length must fit in 16 bits.
Arg CharArg(NlsHandle* h, const std::string& s) {
  Bytes out(s.size() + 1, 0);
  StatusBlock st;
  uint16_t cut = 0;
  VHNLSEncode(&st, h, s.data(), static_cast<uint16_t>(s.size()), static_cast<uint16_t>(s.size()),
              452, out.data(), &cut);
  out.resize(s.size());
  return Arg{453, static_cast<uint16_t>(s.size()), out};
}

// 2.5 becomes "( 2.5000000000000000e+00)", 25 characters. Even a negative number with a
// three-digit exponent needs only 26, so zeros always follow the text in the 32 bytes. The
// declared length stays 8 and does not describe the slot.
Arg FloatArg(double v) {
  char t[40];
  std::snprintf(t, sizeof t, "(%23.16le)", v);
  Bytes out(32, 0);
  A1xHtoN(out.data(), t, static_cast<uint32_t>(std::strlen(t)));
  return Arg{481, 8, out};
}

Arg DecimalTextArg(const std::string& s) {
  const std::string t = "(" + s + ")";
  // The extra byte leaves a zero behind the text: "12.50" becomes "(12.50)" and takes 8 bytes.
  Bytes out(t.size() + 1, 0);
  A1xHtoN(out.data(), t.data(), static_cast<uint32_t>(t.size()));
  return Arg{481, 8, out};
}

// Precision goes into the high byte of the length and scale into the low one: 5 and 2 give 0x0502.
Arg PackedArg(const Bytes& packed, uint8_t precision, uint8_t scale) {
  return Arg{485, static_cast<uint16_t>(precision << 8 | scale), packed};
}

// Accepts the type with or without its nullable bit: 496 and 497 both give 497. The length is 4
// whatever the type; putBlock adds the null mark.
Arg NullArg(uint16_t type) {
  return Arg{static_cast<uint16_t>(type | 1), 4, {}, true};
}

// Lays items out one after another while L holds the item offset where the next may start. The
// fixed part takes 44 bytes, the length word included, so L begins at 40. Offsets and lengths of
// absent items stay zero.
Bytes RequestMessage(NlsHandle* h, const RequestParams& p) {
  uint8_t kind = 0, option = 0;
  switch (p.type) {
    case 0: kind = 1; option = 6; break;
    case 1: kind = 1; option = 16; break;
    case 5: kind = 2; break;
    case 18: kind = 3; break;
    case 20: kind = 5; break;
    case 23: kind = 6; break;
    case 32: kind = 7; break;
    case 33: kind = 8; option = 1; break;
    default: kind = 0; break;
  }
  Bytes body(44, 0);
  uint32_t L = 40;
  if (!p.cursor.empty()) {
    storeHost<uint16_t>(body.data() + 14, static_cast<uint16_t>(p.cursor.size()));
    storeHost<uint32_t>(body.data() + 20, 40);
    putString(body, 40, p.cursor.data(), static_cast<uint16_t>(p.cursor.size()));
    // Adds the 2-byte length and rounds up to 4: the 7 characters of "SQLCUR1" end at 49, so the
    // next item starts at 52.
    L = (static_cast<uint32_t>(p.cursor.size()) + 45) & 0xFFFC;
  }
  if (!p.statement.empty()) {
    storeHost<uint32_t>(body.data() + 24, L);
    storeHost<uint16_t>(body.data() + 16, static_cast<uint16_t>(p.statement.size()));
    putString(body, L, p.statement.data(), static_cast<uint16_t>(p.statement.size()));
    L = (L + static_cast<uint32_t>(p.statement.size()) + 5) & 0xFFFC;
  }
  // Tests for presence, not content, so an empty SQL string is still sent as an item.
  if (p.sql) {
    StatusBlock st;
    uint16_t longForm = 0;
    auto* t = static_cast<uint8_t*>(VHNLSESQL(&st, h, p.sql->data(), p.sql->size(), &longForm));
    // The converted text comes with its own length prefix, of 4 bytes in the long form and 2
    // otherwise, and is copied with it. In the long form the 16-bit length field holds 0xFFFF and
    // the real length is in the prefix.
    const uint32_t width = longForm ? 4 : 2;
    const uint32_t len = longForm ? loadHost<uint32_t>(t) : loadHost<uint16_t>(t);
    storeHost<uint32_t>(body.data() + 28, L);
    storeHost<uint16_t>(body.data() + 18, longForm ? 0xFFFF : static_cast<uint16_t>(len));
    body.resize(L + 4ull + width + len, 0);
    std::memcpy(body.data() + L + 4, t, width + len);
    L += width + len;
    // The converted text belongs to the handle's pool and may be freed only after the copy above.
    ASPoolFree(&st, h->pool, t);
  }
  body[4] = kind;
  body[5] = option;
  if (p.type == 33 || p.type == 18) storeHost<uint32_t>(body.data() + 10, 0x01000101u);
  if (!p.rowDesc.empty()) {
    std::vector<Arg> desc;
    for (const auto& [type, len] : p.rowDesc) desc.push_back(Arg{type, len, {}});
    // SQL text leaves L unrounded, so the blocks behind it must align it themselves.
    const uint32_t at = round4(L);
    storeHost<uint32_t>(body.data() + 32, at);
    L = at + putBlock(body, at, desc, false);
  }
  if (!p.sets.empty()) {
    uint32_t at = round4(L);
    storeHost<uint32_t>(body.data() + 40, at);
    // Only the first block's offset is stored; the others follow directly and are reached through
    // each block's size. Sizes are multiples of 4, so every block stays aligned.
    for (const auto& set : p.sets) at += putBlock(body, at, set, true);
    L = at;
  }
  // Also adds the padding behind a final string. With only the cursor "SQLCUR1" the body grows
  // from 53 to 56 bytes, and its length word says 52, not counting itself.
  body.resize(L + 4ull, 0);
  storeHost<uint32_t>(body.data(), L);
  StatusBlock st;
  // Converts the body in place, so every offset and the total must be final by now. From here on
  // the length is taken from L, not from the body.
  AmtoServer(&st, nullptr, body.data(), p.sets.size());
  // The byte count includes the length word. The row field carries the number of parameter sets,
  // and 1 when there are none.
  Bytes part1 = csf(p.type, L + 4, p.type == 23 ? 1 : 0, p.csf48,
                    p.sets.size() > 1 ? static_cast<uint32_t>(p.sets.size()) : 1);
  Bytes ca(ZUK_SQLCA_SIZE, 0);
  VMEncode(&st, ca.data(), VMK_SQLCA);
  part1.insert(part1.end(), ca.begin(), ca.end());
  return message(MC_DATA, p.type, p.correlation, p.dataSource, part1, body, p.user);
}

RequestParams PrepareRequest(const std::string& statement, const std::string& sql,
                             const std::string& cursor) {
  RequestParams p;
  p.type = 33;
  p.statement = statement;
  p.cursor = cursor;
  p.sql = sql;
  return p;
}

RequestParams DescribeRequest(const std::string& statement) {
  RequestParams p;
  p.type = 18;
  p.statement = statement;
  return p;
}

RequestParams ExecuteRequest(const std::string& statement, std::vector<std::vector<Arg>> sets) {
  RequestParams p;
  p.type = 20;
  p.statement = statement;
  p.sets = std::move(sets);
  return p;
}

RequestParams OpenRequest(const std::string& statement, const std::string& cursor,
                          std::vector<Arg> args) {
  RequestParams p;
  p.type = 32;
  p.statement = statement;
  p.cursor = cursor;
  // Without arguments no set is added, so the request has no argument block instead of an empty
  // one.
  if (!args.empty()) p.sets.push_back(std::move(args));
  return p;
}

RequestParams FetchRequest(const std::string& cursor) {
  RequestParams p;
  p.type = 23;
  p.cursor = cursor;
  return p;
}

RequestParams CloseRequest(const std::string& statement, const std::string& cursor) {
  RequestParams p;
  p.type = 5;
  p.statement = statement;
  p.cursor = cursor;
  return p;
}

// The type alone tells commit (0) from rollback (1), and the matching SQL text is sent along with
// it.
RequestParams EndRequest(bool commit) {
  RequestParams p;
  p.type = commit ? 0 : 1;
  p.sql = commit ? "COMMIT" : "ROLLBACK";
  return p;
}

// The recursion yields its first row before testing the bound, so a count of 0 or less still
// inserts one row.
std::string FillRows(const std::string& table, int rows) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
         std::to_string(rows) + ") INSERT INTO " + table + " SELECT x, 'p' FROM c";
}

const char* const kEndlessCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

Reply PrepareAndExecute(const std::function<Reply(const RequestParams&)>& request,
                        const std::string& sql, std::vector<std::vector<Arg>> sets,
                        const std::string& name) {
  const Reply prepared = request(PrepareRequest(name, sql));
  // Warnings, which have positive codes, do not stop the execute. Neither does a reply without an
  // SQLCA, for which sqlcode() is 0.
  if (prepared.sqlcode() < 0) return prepared;
  return request(ExecuteRequest(name, std::move(sets)));
}

namespace {

// Decodes a copy, because VMDecode works in place and the message is const. The total length must
// equal the bytes received exactly.
bool header(const Bytes& m, Reply& r) {
  if (m.size() < ZUK_MSG1_SIZE) return false;
  Bytes h(m.begin(), m.begin() + ZUK_MSG1_SIZE);
  StatusBlock st;
  if (!VMDecode(&st, h.data(), VMK_MSG1)) return false;
  std::memcpy(&r.header, h.data(), sizeof r.header);
  return r.header.ulTotalLength == m.size();
}

std::vector<Described> descriptions(const uint8_t* block) {
  std::vector<Described> out;
  const uint16_t n = loadHost<uint16_t>(block + ZUK_DB_SQLD);
  // A block that is no larger than its fixed part has no entries, whatever its count says.
  if (loadHost<uint32_t>(block + ZUK_DB_SIZE) == ZUK_DB_ENTRIES) return out;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* e = block + ZUK_DB_ENTRIES + ZUK_DB_ENTRY * i;
    Described d;
    d.type = loadHost<uint16_t>(e);
    d.len = loadHost<uint16_t>(e + 2);
    // The name's offset counts from the start of the block and leads to a 16-bit length followed
    // by the characters.
    const uint8_t* s = block + loadHost<uint32_t>(e + 8);
    d.name.assign(reinterpret_cast<const char*>(s + 2), loadHost<uint16_t>(s));
    out.push_back(d);
  }
  return out;
}

}  // namespace

// A token counts only when a zero byte ends it: "A", zero, "B", zero gives two tokens, but without
// the last zero "B" is dropped.
std::vector<std::string> Reply::tokens(NlsHandle* h) const {
  std::vector<std::string> out;
  if (sqlcas.empty()) return out;
  const SQLCA& ca = sqlcas[0];
  std::string cur;
  for (int i = 0; i < ca.sqlerrml && i < 70; ++i) {
    const char c = ca.sqlerrmc[i];
    if (c == '\0') {
      Column col;
      col.raw.assign(cur.begin(), cur.end());
      out.push_back(TextOf(h, col));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

Reply DecodeConnectReply(const Bytes& m) {
  Reply r;
  if (!header(m, r)) return r;
  if (r.header.ulPart1Length < ZUK_BND1_SIZE + ZUK_CSF1_SIZE) return r;
  Bytes b(m.begin() + ZUK_MSG1_SIZE, m.begin() + ZUK_MSG1_SIZE + ZUK_BND1_SIZE);
  StatusBlock st;
  if (!VMDecode(&st, b.data(), VMK_BND1)) return r;
  std::memcpy(&r.bnd, b.data(), sizeof r.bnd);
  Bytes c(m.begin() + ZUK_MSG1_SIZE + ZUK_BND1_SIZE,
          m.begin() + ZUK_MSG1_SIZE + ZUK_BND1_SIZE + ZUK_CSF1_SIZE);
  if (!VMDecode(&st, c.data(), VMK_CSF1)) return r;
  std::memcpy(&r.csf, c.data(), sizeof r.csf);
  // Set only after both blocks decode; an earlier return can leave bnd filled with ok still false.
  r.ok = true;
  return r;
}

Reply DecodeReply(NlsHandle* h, const Bytes& m, uint32_t requestType) {
  Reply r;
  if (!header(m, r)) return r;
  const uint32_t p1 = r.header.ulPart1Offset, n1 = r.header.ulPart1Length;
  if (n1 < ZUK_CSF1_SIZE + ZUK_SQLCA_SIZE) return r;
  Bytes c(m.begin() + p1, m.begin() + p1 + ZUK_CSF1_SIZE);
  StatusBlock st;
  VMDecode(&st, c.data(), VMK_CSF1);
  std::memcpy(&r.csf, c.data(), sizeof r.csf);
  // The number of SQLCAs follows from part 1's length; a remainder too short for another one is
  // ignored.
  for (uint32_t at = ZUK_CSF1_SIZE; at + ZUK_SQLCA_SIZE <= n1; at += ZUK_SQLCA_SIZE) {
    Bytes ca(m.begin() + p1 + at, m.begin() + p1 + at + ZUK_SQLCA_SIZE);
    VMDecode(&st, ca.data(), VMK_SQLCA);
    SQLCA s;
    std::memcpy(&s, ca.data(), sizeof s);
    r.sqlcas.push_back(s);
  }
  const uint32_t p2 = r.header.ulPart2Offset, n2 = r.header.ulPart2Length;
  if (n2 == 0) {
    r.ok = true;
    return r;
  }
  Bytes body(m.begin() + p2, m.begin() + p2 + n2);
  if (requestType == 33 || requestType == 18) {
    if (!AmtoLocal(&st, h, body.data(), body.size())) return r;
    const uint32_t row = loadHost<uint32_t>(body.data() + ZUK_AM_OFF_ROW);
    const uint32_t desc = loadHost<uint32_t>(body.data() + ZUK_AM_OFF_DESC);
    // An offset of 0 means that the block is absent, and the list stays empty.
    if (row != 0) r.params = descriptions(body.data() + row + 4);
    if (desc != 0) r.result = descriptions(body.data() + desc + 4);
    r.ok = true;
    return r;
  }
  // Row messages one after another, each at a multiple of 4.
  uint64_t at = 0;
  for (uint32_t k = 0; k < r.csf.ulRows; ++k) {
    if (at + 4 > body.size()) return r;
    // Read as big-endian because this row message is not converted yet; the offsets below are read
    // in host form after AmtoLocal. The 64-bit type keeps the bounds check from wrapping on a huge
    // total.
    const uint64_t total = loadBE32(body.data() + at);
    if (at + total + 4 > body.size()) return r;
    if (!AmtoLocal(&st, h, body.data() + at, total + 4)) return r;
    std::vector<Column> row;
    const uint8_t* rb = body.data() + at + 4 + loadHost<uint32_t>(body.data() + at + ZUK_AM_OFF_ROW);
    const uint16_t n = loadHost<uint16_t>(rb + ZUK_RB_SQLD);
    for (uint16_t i = 0; i < n; ++i) {
      AmRowEntry e;
      if (!AmRowValue(body.data() + at, i, &e)) return r;
      Column col;
      col.type = e.sqltype;
      col.len = e.sqllen;
      col.null = (e.sqltype & ZUK_SQLT_NULL) != 0;
      // Copies the bytes, since the value points into body, which ends with this call. A null
      // pointer leaves raw empty.
      if (e.value != nullptr) col.raw.assign(e.value, e.value + e.extent);
      row.push_back(col);
    }
    r.rows.push_back(row);
    // Steps over the length word, the message and its padding: a total of 53 moves on by 60. A
    // later failure keeps the rows read so far but leaves ok false.
    at += (total + 4 + 3) & ~uint64_t{3};
  }
  r.ok = true;
  return r;
}

// Gives 0 for anything shorter than 4 bytes, so a null column looks like zero unless its null flag
// is checked.
int32_t IntOf(const Column& c) {
  return c.raw.size() >= 4 ? static_cast<int32_t>(loadBE32(c.raw.data())) : 0;
}

double FloatOf(const Column& c) {
  double v = 0;
  StrToFloat(reinterpret_cast<const char*>(c.raw.data()), &v);
  return v;
}

std::string TextOf(NlsHandle* h, const Column& c) {
  if (c.raw.empty()) return {};
  // Leaves room for text that grows in conversion, 4 bytes for each source byte. When no written
  // length is reported, the source length is used.
  std::string out(c.raw.size() * 4 + 4, '\0');
  StatusBlock st;
  uint16_t cut = 0;
  uint32_t written = 0;
  VHNLSDC(&st, h, c.raw.data(), static_cast<uint16_t>(c.raw.size()), out.data(), &cut,
          static_cast<uint32_t>(out.size()), &written);
  out.resize(written != 0 ? written : c.raw.size());
  return out;
}

// Needs no converter handle: A1xNtoH undoes A1xHtoN byte for byte, so the length is unchanged.
std::string FixedText(const Column& c) {
  std::string out(c.raw.size(), '\0');
  A1xNtoH(out.data(), c.raw.data(), static_cast<uint32_t>(c.raw.size()));
  return out;
}

}  // namespace dlg
