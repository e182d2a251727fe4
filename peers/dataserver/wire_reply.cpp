// Replies are laid out in host form with the library's records and encoders and turned to
// network form with VMEncode, Am2toNet and AmtoNet. Those translate text through the fixed
// host/network tables; the parts that must be in the server's code page (error tokens,
// column names) are written over afterwards with the code page's bytes.
#include "wire_reply.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/wire_bytes.h"
#include "zuk_sqlcodec.h"

namespace zds {

namespace {

using zuk::wire::loadBE16;
using zuk::wire::loadBE32;
using zuk::wire::storeHost;

constexpr char kProduct[8] = {'Z', 'D', 'S', '0', '1', '1', '0', '0'};

void putText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// An SQLDA of described columns, names in the server code page (cut to 30 bytes).
struct DescArea {
  std::vector<uint64_t> storage;  // 8-byte aligned
  SQLDA* da;
  DescArea(const std::vector<Described>& cols, const CodePage& cp)
      : storage((ZUK_SQLDA_SIZE(cols.size() == 0 ? 1 : cols.size()) + 7) / 8, 0),
        da(reinterpret_cast<SQLDA*>(storage.data())) {
    std::memcpy(da->sqldaid, "SQLDA   ", 8);
    da->sqln = da->sqld = static_cast<uint16_t>(cols.size());
    da->sqldabc = static_cast<int32_t>(ZUK_SQLDA_SIZE(cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      SQLVAR& v = da->sqlvar[i];
      v.sqltype = cols[i].type.wireType();
      v.sqllen = cols[i].type.sqllen;
      const std::string name = cp.fit(cp.toServer(cols[i].name), sizeof v.sqlname.data);
      v.sqlname.length = static_cast<uint16_t>(name.size());
      std::memcpy(v.sqlname.data, name.data(), v.sqlname.length);
    }
  }
};

// Writes the server-code-page names back over the translated ones of a network-form
// descriptor block (the strings the encoder wrote, in entry order).
void restoreNames(uint8_t* block, const SQLDA& da) {
  const uint16_t n = loadBE16(block + ZUK_DB_SQLD);
  if (n == 0 || loadBE32(block + ZUK_DB_SIZE) == ZUK_DB_ENTRIES) return;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* e = block + ZUK_DB_ENTRIES + ZUK_DB_ENTRY * uint64_t{i};
    uint8_t* s = block + loadBE32(e + 8);
    std::memcpy(s + 2, da.sqlvar[i].sqlname.data, loadBE16(s));
  }
}

}  // namespace

Bytes BuildMessage(const MessageHeader& request, const ServerHop& hop, uint32_t messageClass,
                   uint32_t putMode, uint32_t requestCode, const Bytes& part1, const Bytes& part2) {
  const uint64_t total = uint64_t{ZUK_MSG1_SIZE} + part1.size() + part2.size();
  MSG1 h{};
  h.ulTotalLength = static_cast<uint32_t>(total);
  std::memcpy(h.cEyeCatcher, "MSG1", 4);
  std::memcpy(h.cTag, request.tag, sizeof h.cTag);
  std::memcpy(h.ulOrigin, request.origin, sizeof h.ulOrigin);
  h.ulMessageClass = messageClass;
  h.ulPutMode = putMode;
  h.ulRequest = requestCode;
  h.ulPart1Offset = ZUK_MSG1_SIZE;
  h.ulPart1Length = static_cast<uint32_t>(part1.size());
  h.ulPart2Offset = static_cast<uint32_t>(ZUK_MSG1_SIZE + part1.size());
  h.ulPart2Length = static_cast<uint32_t>(part2.size());
  putText(h.cTarget, sizeof h.cTarget, request.secondName);
  putText(h.cSecondName, sizeof h.cSecondName, request.target);
  h.ulVersion = ZUK_MSG1_VERSION;
  std::memcpy(h.route, request.route, sizeof h.route);
  h.lRouteIndex = request.routeIndex;
  if (h.lRouteIndex >= 0 && h.lRouteIndex < ZUK_MSG1_ROUTE_PAIRS) {
    h.route[h.lRouteIndex] = Msg1RoutePair{hop.service, hop.session};
    ++h.lRouteIndex;
  }
  // The header and the two parts one behind the other, each byte written once (a block of
  // rows is most of a reply).
  Bytes m;
  m.reserve(total);
  m.resize(sizeof h);
  std::memcpy(m.data(), &h, sizeof h);
  m.insert(m.end(), part1.begin(), part1.end());
  m.insert(m.end(), part2.begin(), part2.end());
  StatusBlock st;
  VMEncode(&st, m.data(), VMK_MSG1);
  return m;
}

Bytes EncodeSqlca(int32_t sqlcode, const std::vector<std::string>& tokens, const int32_t errd[6],
                  const char warn[8], const CodePage& cp) {
  // The token area first, in the server code page: each token and a zero byte. Tokens that
  // would not fit together are cut, the longest first, so that every token the message text
  // names arrives.
  uint8_t area[70];
  std::memset(area, CodePage::kBlank, sizeof area);
  size_t used = 0;
  std::vector<std::string> pieces;
  const size_t count = std::min(tokens.size(), sizeof area / 2);
  for (size_t i = 0; i < count; ++i) pieces.push_back(cp.toServer(tokens[i]));
  const size_t room = sizeof area - count;  // the bytes left beside the zero bytes
  for (;;) {
    size_t total = 0;
    size_t longest = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      total += pieces[i].size();
      if (pieces[i].size() > pieces[longest].size()) longest = i;
    }
    if (total <= room) break;
    // At least one byte goes at each step, at most half the longest token.
    const size_t over = std::min(total - room, pieces[longest].size() / 2 + 1);
    pieces[longest] = cp.fit(std::move(pieces[longest]), pieces[longest].size() - over);
  }
  for (const std::string& s : pieces) {
    std::memcpy(area + used, s.data(), s.size());
    used += s.size();
    area[used++] = 0;
  }
  SQLCA ca;
  std::memset(&ca, 0, sizeof ca);
  std::memcpy(ca.sqlcaid, "SQLCA   ", 8);
  ca.sqlcabc = ZUK_SQLCA_SIZE;
  ca.sqlcode = sqlcode;
  ca.sqlerrml = static_cast<int16_t>(used);
  std::memcpy(ca.sqlerrp, kProduct, sizeof ca.sqlerrp);
  std::memcpy(ca.sqlerrd, errd, sizeof ca.sqlerrd);
  std::memcpy(ca.sqlwarn, warn, sizeof ca.sqlwarn);
  Bytes out(ZUK_SQLCA_SIZE);
  std::memcpy(out.data(), &ca, sizeof ca);
  StatusBlock st;
  VMEncode(&st, out.data(), VMK_SQLCA);
  std::memcpy(out.data() + offsetof(SQLCA, sqlerrmc), area, sizeof area);
  return out;
}

Bytes ReplyPart1(uint32_t requestType, uint64_t part2Length, uint32_t rows, const Outcome& o,
                 const CodePage& cp) {
  CSF1 c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.cEyeCatcher, "CSF1", 4);
  c.ulLength = ZUK_CSF1_SIZE;
  c.ulWord8 = 4;
  c.ulRequest = requestType;
  c.ulWord16 = static_cast<uint32_t>(part2Length);
  c.status.usGenRC = o.failed() ? ZUK_RC_ERROR : (o.sqlcode > 0 ? ZUK_RC_WARNING : ZUK_RC_OK);
  c.status.usFlags = ZUK_FLAGS_CLEARED;
  c.status.SpcRC = o.detail;
  c.status.ulData[0] = o.ext[0];
  c.status.ulData[1] = o.ext[1];
  c.ulWord48 = 1;
  c.ulRows = rows;
  Bytes out(ZUK_CSF1_SIZE);
  std::memcpy(out.data(), &c, sizeof c);
  StatusBlock st;
  VMEncode(&st, out.data(), VMK_CSF1);
  const Bytes first = EncodeSqlca(o.sqlcode, o.tokens, o.errd, o.warn, cp);
  out.insert(out.end(), first.begin(), first.end());
  for (const Message& m : o.more) {
    const int32_t none[6] = {0, 0, 0, 0, 0, 0};
    char warn[8] = {m.mark, ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const Bytes ca = EncodeSqlca(m.sqlcode, m.tokens, none, warn, cp);
    out.insert(out.end(), ca.begin(), ca.end());
  }
  return out;
}

Bytes ConnectPart1(const ConnectRequest& asked, const ConnectAnswer& a) {
  BND1 b;
  std::memset(&b, 0, sizeof b);
  std::memcpy(b.cEyeCatcher, "BND1", 4);
  b.ulLength = ZUK_BND1_SIZE;
  b.ulWord8 = asked.bnd.ulWord8;
  b.ulOptions = a.options;
  std::memcpy(b.cDataSource, asked.bnd.cDataSource, sizeof b.cDataSource);
  std::memcpy(b.cUserId, asked.bnd.cUserId, sizeof b.cUserId);
  b.ulBufferSize = asked.bnd.ulBufferSize;
  b.ulFetchAhead = asked.bnd.ulFetchAhead;
  std::memcpy(b.ulCorrelation, asked.bnd.ulCorrelation, sizeof b.ulCorrelation);
  b.status = a.status;
  putText(b.cMessage, sizeof b.cMessage - 1, a.text);
  b.ulReplyForm = a.versionWords ? 2 : 1;
  if (a.versionWords) {
    b.ulServerVersion = a.version;
    b.ulServerRelease = a.release;
  }
  putText(b.cClientId, sizeof b.cClientId, "zukdatasrv");
  CSF1 c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.cEyeCatcher, "CSF1", 4);
  c.ulLength = ZUK_CSF1_SIZE;
  c.ulWord8 = 4;
  c.ulRequest = 16;
  c.status.usFlags = ZUK_FLAGS_CLEARED;
  c.ulWord48 = 1;
  c.ulRows = 1;
  Bytes out(ZUK_BND1_SIZE + ZUK_CSF1_SIZE);
  std::memcpy(out.data(), &b, sizeof b);
  std::memcpy(out.data() + ZUK_BND1_SIZE, &c, sizeof c);
  StatusBlock st;
  VMEncode(&st, out.data(), VMK_BND1);
  VMEncode(&st, out.data() + ZUK_BND1_SIZE, VMK_CSF1);
  return out;
}

Bytes DescriptionBody(const std::vector<Described>& params, const std::vector<Described>& result,
                      const CodePage& cp, ResultBlock shape) {
  const DescArea p(params, cp), r(result, cp);
  const uint64_t room = ZUK_AM_HEADER + 8 + SizeDescSqlda(p.da) + SizeDescSqlda(r.da) +
                        40ull * (params.size() + result.size());
  Bytes body(room, 0);
  storeHost<uint32_t>(body.data() + ZUK_AM_TOTAL, ZUK_AM_HEADER_TOTAL);
  body[ZUK_AM_KIND] = ZUK_AM_KIND_DESCRIBE;
  AmEnParmsSqlda(body.data(), p.da);
  if (shape != ResultBlock::Omitted) AmEnDescSqlda(body.data(), r.da);
  const uint32_t rowOff = zuk::wire::loadHost<uint32_t>(body.data() + ZUK_AM_OFF_ROW);
  const uint32_t descOff = zuk::wire::loadHost<uint32_t>(body.data() + ZUK_AM_OFF_DESC);
  body.resize(zuk::wire::loadHost<uint32_t>(body.data()) + uint64_t{ZUK_AM_BASE});
  Am2toNet(body.data(), body.data());
  restoreNames(body.data() + rowOff + ZUK_AM_BASE, *p.da);
  if (descOff != 0) {
    uint8_t* block = body.data() + descOff + ZUK_AM_BASE;
    restoreNames(block, *r.da);
    if (shape == ResultBlock::Overcounted) zuk::wire::storeBE16(block + ZUK_DB_SQLD, 0x7FFF);
  }
  return body;
}

}  // namespace zds
