// Writes the seed corpus of the fuzz targets: the golden images of the tests, and bodies
// built with the library's own encoders (a row of every SQL type, descriptor blocks with
// and without labels, argument blocks of plain and procedure-call requests); message headers
// and control blocks in network form, blocks of several messages, a configuration text, a
// registry file, a catalogue image, a log stream written by the library, record-channel
// programs and the golden change-data payload messages.
// Usage: zuk_fuzz_seeds <corpus directory>; one subdirectory per target.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdc/dp_golden.h"
#include "cdc/dp_support.h"
#include "cdc/rule_golden.h"
#include "messaging/sql_golden.h"
#include "server/hostds_fixture.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_logstream.h"
#include "zuk_message.h"
#include "zuk_msgapi.h"
#include "zuk_recchan.h"
#include "zuk_sqlcodec.h"
#include "zuk_cdc.h"
#include "zuk_rulecodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string root;
int written = 0;

void seed(const char* target, const Bytes& b) {
  const std::string dir = root + "/" + target;
  mkdir(dir.c_str(), 0755);
  const std::string name = dir + "/seed" + std::to_string(written++);
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// A data-server reply around a network-form body, its header in host form as a receiver holds
// it: CSF1 (with the row count), one SQLCA, the body.
Bytes reply(const Bytes& body, uint32_t rows) {
  CSF1 csf{};
  std::memcpy(csf.cEyeCatcher, "CSF1", 4);
  csf.ulLength = ZUK_CSF1_SIZE;
  csf.ulRows = rows;
  SQLCA ca{};
  std::memcpy(ca.sqlcaid, "SQLCA   ", 8);
  ca.sqlcabc = ZUK_SQLCA_SIZE;
  StatusBlock st;
  VMEncode(&st, &csf, VMK_CSF1);
  VMEncode(&st, &ca, VMK_SQLCA);
  MSG1 h{};
  const uint32_t part1 = ZUK_CSF1_SIZE + ZUK_SQLCA_SIZE;
  h.ulTotalLength = static_cast<uint32_t>(ZUK_MSG1_SIZE + part1 + body.size());
  std::memcpy(h.cEyeCatcher, "MSG1", 4);
  h.ulMessageClass = MC_DATA;
  h.ulPart1Offset = ZUK_MSG1_SIZE;
  h.ulPart1Length = part1;
  h.ulPart2Offset = ZUK_MSG1_SIZE + part1;
  h.ulPart2Length = static_cast<uint32_t>(body.size());
  Bytes m(h.ulTotalLength, 0);
  std::memcpy(m.data(), &h, sizeof h);
  std::memcpy(m.data() + ZUK_MSG1_SIZE, &csf, sizeof csf);
  std::memcpy(m.data() + ZUK_MSG1_SIZE + ZUK_CSF1_SIZE, &ca, sizeof ca);
  std::memcpy(m.data() + ZUK_MSG1_SIZE + part1, body.data(), body.size());
  return m;
}

Bytes header(uint64_t room, uint8_t kind, uint8_t option = 0, uint8_t labels = 0) {
  Bytes b(room, 0);
  b[0] = ZUK_AM_HEADER_TOTAL;
  b[ZUK_AM_KIND] = kind;
  b[ZUK_AM_OPTION] = option;
  b[ZUK_AM_LABELS] = labels;
  return b;
}

Bytes trimmed(Bytes b) {
  uint32_t total;
  std::memcpy(&total, b.data(), 4);
  b.resize(total + 4);
  return b;
}

Bytes toNet(const Bytes& host) {
  Bytes net(host.size());
  AmtoNet(net.data(), host.data());
  return net;
}

// One row of every type of the table, values of the declared lengths.
struct Row {
  std::vector<uint64_t> area = std::vector<uint64_t>(ZUK_SQLDA_SIZE(17) / 8 + 1);
  std::vector<Bytes> values;
  int16_t nulls[17] = {};
  SQLDA* da() { return reinterpret_cast<SQLDA*>(area.data()); }
  Row() {
    static const uint16_t types[17] = {385, 389, 393, 449, 453, 457, 461, 465,  469,
                                       473, 481, 485, 497, 501, 505, 909, 16837};
    values.resize(17);
    da()->sqln = da()->sqld = 17;
    for (int i = 0; i < 17; ++i) {
      SQLVAR& v = da()->sqlvar[i];
      v.sqltype = types[i];
      v.sqllen = (types[i] == 485 || types[i] == 505) ? (7 << 8 | 2)
                 : types[i] == 497                    ? 4
                 : types[i] == 501                    ? 2
                 : types[i] == 481                    ? 8
                                                      : 6;
      values[i] = Bytes(16, 'A' + i);
      values[i][0] = 3;
      values[i][1] = 0;
      if (types[i] == 481) {
        const double d = -12.5;
        std::memcpy(values[i].data(), &d, 8);
      }
      v.sqldata = values[i].data();
      nulls[i] = (i % 5 == 4) ? -1 : 0;
      v.sqlind = &nulls[i];
      v.sqlname.length = 2;
      std::memcpy(v.sqlname.data, "C1", 2);
    }
  }
};

Bytes text(const char* t) {
  return Bytes(t, t + std::strlen(t));
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes prefixed(std::initializer_list<uint8_t> lead, const Bytes& b) {
  return cat(Bytes(lead), b);
}

// A message in network form with parts of these lengths, its bytes filled with `fill`.
Bytes wireMessage(uint32_t part1, uint32_t part2, uint8_t fill) {
  StatusBlock st;
  MSG1* m = VMAlloc(&st, part1, part2);
  m->ulMessageClass = MC_DATA;
  Bytes b(reinterpret_cast<uint8_t*>(m), reinterpret_cast<uint8_t*>(m) + ZUK_MSG1_SIZE);
  b.resize(ZUK_MSG1_SIZE + part1 + part2, fill);
  VMEncode(&st, b.data(), VMK_MSG1);
  VMFree(&st, m);
  return b;
}

// A control block of the kind in host form, its eye-catcher and length set, and the same in
// network form.
Bytes hostBlock(uint32_t kind) {
  Bytes b(kind == VMK_BND1 ? ZUK_BND1_SIZE : VMRecordSize(kind), 0);
  const char* eye = kind == VMK_MSG1 ? "MSG1" : kind == VMK_BND1 ? "BND1" : kind == VMK_CSF1 ? "CSF1" : "SQLCA   ";
  std::memcpy(b.data() + (kind == VMK_MSG1 ? 4 : 0), eye, std::strlen(eye));
  const uint32_t length = static_cast<uint32_t>(b.size());
  std::memcpy(b.data() + (kind == VMK_MSG1 ? 0 : kind == VMK_SQLCA ? 8 : 4), &length, 4);
  return b;
}

const char kConfigText[] =
    "* A client configuration\n"
    "MESSAGE POOL SIZE = 2097152\n"
    "TRACE LEVEL = 4 FETCH BUFFER SIZE = 131072\n"
    "RESPONSE TIME OUT = 2M\n"
    "IDLE TIME OUT = 90S\n"
    "NL CAT = /usr/share/zuk/nls\n"
    "SERVER CODEPAGE = ibm-037\n"
    "USERID = alice\n"
    "TEXT PRESENTATION = VISUAL\n"
    "STATEMENT RETENTION = ROLLBACK\n"
    "DATA CONVERSION ERROR ACTION = REPAIR REPORT\n"
    "COLUMN DELIMITER = '|'\n"
    "ROW DELIMITER = 0x0d\n"
    "DATASOURCE = sample TCP/dbhost/5001\n"
    "SERVICE INFO ENTRY = ZUKQP QP1 2 1 1 1024 4 5M 1H NO_DATA\n"
    "SERVER NAME = srv1:DS:dbhost:opt1:opt2\n"
    "CONTROL TABLE NAME = T1/5 T2\n"
    "PUB ALIAS = P1 TABLE = OWNER.TAB TOPIC = t1 MSGTYPE = TRANS BEFORE_VALUES = YES\n"
    "<PUB ALIAS = \"second\"> QUEUE = q2 CHANGED_COLS_ONLY = NO </PUB>\n";

const char kRegistryText[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "; the client settings\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client]\r\n"
    "\"TRACE LEVEL\"=\"4\"\r\n"
    "\"FETCH BUFFER SIZE\"=\"0x20000\"\r\n"
    "\"COMPRESSION\"=\"yes\"\r\n"
    "\"USE ICU\"=\"Y\"\r\n"
    "\"SERVER CODEPAGE\"=\"ibm-1047 EBCDIC\"\r\n"
    "\"TEXT ORIENTATION\"=\"RTL\"\r\n"
    "\"MESSAGE POOL SIZE\"=dword:00200000\r\n"
    "\"Bytes\"=hex:01,02,03,\\\r\n  04,05\r\n"
    "\"Many\"=hex(7):61,00,62,00,00,00\r\n"
    "@=\"default\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client\\Data Sources]\r\n"
    "\"sample\"=\"TCP/dbhost/5001\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client\\Service Info Entries]\r\n"
    "\"a\"=\"ZUKQP QPA=2=1=1=1024=4=5M=1H=some text\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\Data Server\\Master\\Settings]\r\n"
    "\"BTREE BUFFERS\"=\"64\"\r\n"
    "\"DATA CONVERSION ERROR ACTION\"=\"REPAIR REPORT\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\Data Server\\Master\\Services]\r\n"
    "\"qp1\"=\"ZUKQP QP1=2=0=5=256=4=1M=5M=NO_DATA\"\r\n"
    "\"CNTL\"=\"ZUKCNTL CNTL=0=1=1=256=4=1M=5M=NO_DATA\"\r\n";

void put64(Bytes& b, uint64_t at, uint64_t v) {
  if (b.size() < at + 8) b.resize(at + 8, 0);
  std::memcpy(b.data() + at, &v, 8);
}

// A catalogue image of two groups: group 0 with two messages, group 1 with three (one
// absent); texts with message ids and parameter markers.
// With ids, the image has 258 groups: the texts of groups 256 and 257 begin with message
// ids, and the groups between are absent.
Bytes catalogueImage(bool ids) {
  std::vector<std::vector<const char*>> groups = {
      {"ZUK00001E First message %1$s and %2$s", "ZUK00002W Second %1 of %2"},
      {"ZUK00526E Server said %1$s", nullptr, "B123I logger text %s %d"}};
  if (ids) {
    groups.resize(258);
    groups[256] = {"none", "ZUK00100I Started %1$s", "ZUK00101E Failed %1$s %2$s"};
    groups[257] = {"none", "ZUK00102W Odd"};
  }
  Bytes b;
  put64(b, 0, groups.size());
  uint64_t at = 8 + 16 * groups.size();
  std::vector<uint64_t> tables;
  for (size_t g = 0; g < groups.size(); ++g) {
    put64(b, 8 + 16 * g, groups[g].empty() && g != 0 ? 0 : at);
    put64(b, 16 + 16 * g, groups[g].size());
    tables.push_back(at);
    at += 8 * groups[g].size();
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t i = 0; i < groups[g].size(); ++i) {
      if (groups[g][i] == nullptr) {
        put64(b, tables[g] + 8 * i, 0);
        continue;
      }
      const uint64_t n = std::strlen(groups[g][i]);
      put64(b, tables[g] + 8 * i, at);
      put64(b, at, n);
      b.resize(at + 8 + n);
      std::memcpy(b.data() + at + 8, groups[g][i], n);
      at += 8 + n;
    }
  }
  return b;
}

// A log stream as the library writes it: plain blocks, an event record, the end block.
Bytes logStream(const std::string& dir) {
  const std::string file = dir + "/seed.lstr";
  LogStreamBlock b{};
  std::strncpy(b.name, file.c_str(), sizeof b.name - 1);
  if (LogStream(LS_WCONNECT, &b, nullptr, 0, 0) != LS_OK) return {};
  Bytes plain = text("a plain block of text");
  LogStream(LS_WRITE, &b, plain.data(), 0, plain.size());
  Bytes event(LS_EVENT_FIXED_SIZE + 12, 'e');
  std::memcpy(event.data() + LS_EVENT_EYE_OFFSET - 4, "EVTM", 4);
  std::memcpy(event.data() + LS_EVENT_EYE_OFFSET, "EVTM", 4);
  const uint32_t n = 12;
  std::memcpy(event.data() + LS_EVENT_LENGTH_OFFSET, &n, 4);
  LogStream(LS_WRITE, &b, event.data(), 0, event.size());
  LogStream(LS_WRITE, &b, plain.data(), 0, 0);
  LogStream(LS_DISCONNECT, &b, nullptr, 0, 0);
  Bytes bytes;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
  }
  std::remove(file.c_str());
  return bytes;
}

// Record-channel programs: adds of fixed and length-prefixed runs, copies, attributes and
// deletes (the operation codes of fuzz_recchan).
std::vector<Bytes> channelPrograms() {
  auto add = [](uint8_t shape, uint8_t count, uint8_t reclen, uint8_t offset, const Bytes& buf) {
    Bytes b = {0, shape, count, reclen, offset, 1, static_cast<uint8_t>(buf.size()),
               static_cast<uint8_t>(buf.size() >> 8)};
    return cat(b, buf);
  };
  const Bytes tens = text("record-01.record-02.record-03.");
  Bytes words;
  for (const char* r : {"one", "three", "seventeen"}) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(r));
    const uint8_t be[4] = {0, 0, 0, static_cast<uint8_t>(n)};
    words.insert(words.end(), be, be + 4);
    words.insert(words.end(), r, r + n);
  }
  // shape: kind 1 + (s % 3), form (s >> 2) % 4, layout (s >> 4) % 3, length form (s >> 6) % 3.
  const uint8_t lentPlainRunFixed = 0 | 1 << 2 | 1 << 4 | 0 << 6;
  const uint8_t copyPlainRunPrefixed = 2 | 1 << 2 | 1 << 4 | 1 << 6;
  Bytes message = wireMessage(0, 30, 'm');
  std::memcpy(message.data() + ZUK_MSG1_SIZE, tens.data(), tens.size());
  MSG1 host;
  std::memcpy(&host, message.data(), sizeof host);
  StatusBlock st;
  VMDecode(&st, &host, VMK_MSG1);
  std::memcpy(message.data(), &host, sizeof host);  // a message buffer in host form
  const uint8_t lentMessageRunFixed = 0 | 0 << 2 | 1 << 4 | 0 << 6;
  return {
      cat(add(lentPlainRunFixed, 3, 10, 0, tens), Bytes{1, 2, 4, 0, 2, 0, 5, 3, 2, 1, 0, 0, 0}),
      cat(add(copyPlainRunPrefixed, 3, 0, 0, words), Bytes{1, 3, 0, 0, 2, 3, 1, 3, 3, 1, 2, 2, 0}),
      cat(add(lentMessageRunFixed, 3, 10, 0, message), Bytes{1, 1, 0, 0, 1, 3, 0, 0, 3, 2}),
  };
}

// Control requests of the change-data protocol as an apply target receives them, each with
// the fields its step reads.
std::vector<Bytes> cdcRequests() {
  auto frame = [](uint32_t length, uint16_t id, uint32_t sequence,
                  std::initializer_list<std::pair<uint32_t, uint16_t>> words) {
    Bytes f(length, 0);
    auto put = [&](uint32_t at, uint64_t v, int n) {
      for (int i = 0; i < n; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    };
    put(0, 0x80000000u | length, 4);
    put(4, 26, 2);
    put(6, sequence, 4);
    put(10, 0xFFFFFFFFu, 4);
    put(18, 0xFFFFFFFFu, 4);
    f[22] = 0x20;
    f[23] = 0xFF;
    f[24] = 0xEF;
    put(26, id, 2);
    for (auto [at, v] : words) put(at, v, 2);
    return f;
  };
  return {frame(49, 0xDDDD, 41, {{36, 2}}), frame(334, 0xCFCF, 7, {{28, 5}, {30, 9}}),
          frame(44, 0xBFBF, 3, {{34, 0}, {38, 1}}), frame(36, 0xAFAF, 4, {{32, 0}}),
          frame(80, 0x9C9C, 5, {{32, 0}, {36, 1}, {51, 4}}), frame(48, 0x3131, 6, {{38, 0}}),
          frame(36, 0x2F2F, 7, {{32, 0}}), frame(41, 0x7F7F, 8, {{32, 0}}),
          frame(28, 0x1E1E, 9, {}), frame(28, 0x1C1C, 10, {})};
}

// A payload message in a frame of the data link: the 26-byte header, sub id 0x42.
Bytes payloadFrame(const Bytes& message) {
  const uint32_t length = static_cast<uint32_t>(26 + message.size());
  Bytes f(26, 0);
  f[0] = 0x80;
  f[1] = static_cast<uint8_t>(length >> 16);
  f[2] = static_cast<uint8_t>(length >> 8);
  f[3] = static_cast<uint8_t>(length);
  f[5] = 26;
  f[9] = 5;
  f[21] = 0x42;
  f.insert(f.end(), message.begin(), message.end());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  root = argv[1];
  mkdir(root.c_str(), 0755);
  namespace g = zuk::golden;
  for (const char* hex : ztest::dpgolden::kMessages) {
    Bytes b = ztest::Hex(hex);
    b.insert(b.begin(), 40);  // the size of the buffers the fields are copied into
    seed("fuzz_cdc_payload", b);
  }
  for (const Bytes& request : cdcRequests()) {
    for (uint8_t buffer = 0; buffer < 4; ++buffer) {
      Bytes b = request;
      b.insert(b.begin(), buffer);  // the receive buffer's size
      seed("fuzz_cdc_passive", b);
    }
  }
  // The active receive: frames as a capture session's control link gets them, each whole,
  // cut in its length word and in its rest, and all of them in one stream.
  Bytes frameStream;
  auto frames = cdcRequests();
  for (const char* hex : ztest::dpgolden::kMessages) frames.push_back(payloadFrame(ztest::Hex(hex)));
  for (const Bytes& f : frames) {
    seed("fuzz_cdc_frames", prefixed({255}, f));
    seed("fuzz_cdc_frames", prefixed({static_cast<uint8_t>(255 * 2 / f.size())}, f));
    seed("fuzz_cdc_frames", prefixed({128}, f));
    frameStream.insert(frameStream.end(), f.begin(), f.end());
  }
  seed("fuzz_cdc_frames", prefixed({0}, frameStream));
  seed("fuzz_cdc_frames", prefixed({100}, frameStream));
  for (const Bytes* b : g::kNetImages) {
    seed("fuzz_amtolocal", *b);
    seed("fuzz_serverreply", reply(*b, 1));
  }
  for (const Bytes* b : g::kHostImages) {
    seed("fuzz_rsltsqlda", *b);
    seed("fuzz_callrsltsqlda", *b);
    seed("fuzz_args", *b);
  }
  Bytes desc(g::kDescribeHost.begin() + ZUK_AM_HEADER, g::kDescribeHost.end());
  desc.insert(desc.begin(), 8);  // sqln 4, no labels
  seed("fuzz_descblocks", desc);

  Row row;
  Bytes body = header(SizeRowMsg(row.da()), 6);
  AmEnRowSqlda(body.data(), row.da());
  body = trimmed(body);
  seed("fuzz_rsltsqlda", body);
  seed("fuzz_callrsltsqlda", body);
  seed("fuzz_amtolocal", toNet(body));
  seed("fuzz_serverreply", reply(toNet(body), 1));
  Bytes args = body;
  std::memcpy(args.data() + ZUK_AM_OFF_ARGS, args.data() + ZUK_AM_OFF_ROW, 4);
  std::memset(args.data() + ZUK_AM_OFF_ROW, 0, 4);
  seed("fuzz_args", args);
  // A procedure call: the row encoded twice, once as the description in the row slot.
  Bytes call = header(2 * SizeRowMsg(row.da()), 5, ZUK_AM_OPTION_CALL);
  AmEnRowSqlda(call.data(), row.da());
  uint32_t first;
  std::memcpy(&first, call.data() + ZUK_AM_OFF_ROW, 4);
  AmEnRowSqlda(call.data(), row.da());
  std::memcpy(call.data() + ZUK_AM_OFF_ARGS, &first, 4);
  seed("fuzz_args", trimmed(call));

  for (uint8_t labels : {uint8_t{0}, uint8_t{ZUK_AM_WITH_LABELS}}) {
    Bytes d = header(SizeDescSqldaLabels(row.da()), 3, 0, labels);
    row.da()->sqld = labels ? 8 : 17;
    AmEnDescSqlda(d.data(), row.da());
    d = trimmed(d);
    seed("fuzz_amtolocal", toNet(d));
    Bytes block(d.begin() + ZUK_AM_HEADER, d.end());
    block.insert(block.begin(), static_cast<uint8_t>((labels ? 1 : 0) | 34));
    seed("fuzz_descblocks", block);
  }
  StatusBlock st;
  VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE");
  // Message headers and control blocks: network form (decoded), host form (encoded first).
  static constexpr uint32_t kKinds[] = {VMK_MSG1, VMK_BND1, VMK_CSF1, VMK_SQLCA};
  for (uint8_t k = 0; k < 4; ++k) {
    Bytes host = hostBlock(kKinds[k]);
    if (kKinds[k] == VMK_MSG1) {
      host = wireMessage(12, 20, 'p');
    } else {
      Bytes net = host;
      VMEncode(&st, net.data(), kKinds[k]);
      seed("fuzz_msgblocks", prefixed({k}, net));
    }
    seed("fuzz_msgblocks", prefixed({static_cast<uint8_t>(k | 0x80)}, host));
  }
  seed("fuzz_msgblocks", prefixed({0}, wireMessage(12, 20, 'p')));
  // Blocks of messages for the receive side: plain and buffered sessions, both routines, the
  // four buffer sizes, cut in one piece or two.
  const Bytes three = cat(cat(wireMessage(0, 40, 'a'), wireMessage(8, 100, 'b')), wireMessage(0, 0, 'c'));
  const Bytes large = wireMessage(0, 3000, 'L');
  for (uint8_t how : {0, 1, 2, 3, 7, 13}) {
    seed("fuzz_msgwhole", prefixed({how, 255}, three));
    seed("fuzz_msgwhole", prefixed({how, 100}, cat(wireMessage(0, 40, 'a'), large)));
  }
  seed("fuzz_msgwhole", prefixed({1, 255}, cat(wireMessage(0, 40, 'a'), Bytes(8, 0))));
  // The same for the stream transport, and raw text.
  for (uint8_t how : {0, 1, 2, 5, 7}) {
    seed("fuzz_msgstream", prefixed({how, 60}, three));
    seed("fuzz_msgstream", prefixed({how, 30}, large));
  }
  seed("fuzz_msgstream", prefixed({1, 255}, text("GET / HTTP/1.0\r\n\r\n")));
  seed("fuzz_msgstream", prefixed({3, 1}, text("POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab")));
  seed("fuzz_msgstream", prefixed({0, 128}, wireMessage(0, 40, 'a')));
  // Rule messages in network form: images with data as the decoders read them, and the
  // messages of both encoders. Messages of the older form: three back to back, their length
  // words counting the body (TCP, odd first bytes) or the whole message (local).
  {
    namespace r = ztest::rules;
    auto net = [](Bytes m) {
      AmEnRlHdr(reinterpret_cast<RlHdr*>(m.data()));
      return m;
    };
    for (uint8_t how : {0, 1, 3}) {
      seed("fuzz_cdc_rules", prefixed({how, 3}, net(r::ruleMessage(r::sampleDataImage()))));
      seed("fuzz_cdc_rules", prefixed({how, 4}, net(r::ruleMessage(r::sampleSlotImage()))));
    }
    r::HostSqlda d = r::sampleTypes(64);
    d.value(0, r::hostBytes<int32_t>(7));
    d.value(0, r::hostBytes<int32_t>(8));
    d.value(0, {2, 0, 'A', 'B'});
    d.value(0, r::hostBytes<double>(2.5));
    Bytes m(1024, 0);
    std::memcpy(m.data(), "RULE", 4);
    const uint8_t entries[9] = {1, 2, 3};
    const uint32_t total = AmEnRuleMsg(m.data(), d.d(), 0, d.d(), 0, "user", 4, nullptr, nullptr, 1, entries);
    seed("fuzz_cdc_rules", prefixed({1, 4}, Bytes(m.begin(), m.begin() + total)));
    const uint32_t total2 = Am2EnRuleMsg(m.data(), d.d(), 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
    seed("fuzz_cdc_rules", prefixed({1, 4}, Bytes(m.begin(), m.begin() + total2)));
    auto older = [](uint32_t kind, uint32_t body, bool stream) {
      Bytes b(VN_HEADER_SIZE + body, 'v');
      VNHeader h{1, kind, stream ? body : VN_HEADER_SIZE + body};
      std::memcpy(b.data(), &h, sizeof h);
      StatusBlock s;
      VNEncode(&s, b.data(), -VN_KIND_HEADER);
      return b;
    };
    for (bool stream : {false, true})
      for (uint8_t size : {0, 1, 2, 3}) {
        const uint8_t how = static_cast<uint8_t>((stream ? 1 : 0) | (size << 2));
        const Bytes three = cat(cat(older(1001, 20, stream), older(1002, 0, stream)), older(1013, 100, stream));
        seed("fuzz_cdc_oldrecv", prefixed({how, 255}, three));
        seed("fuzz_cdc_oldrecv", prefixed({static_cast<uint8_t>(how | 2), 40}, three));
        seed("fuzz_cdc_oldrecv", prefixed({how, 3}, older(1001, 2000, stream)));
      }
  }
  for (uint8_t how : {0, 1, 16}) seed("fuzz_config", prefixed({how}, text(kConfigText)));
  seed("fuzz_config", prefixed({0}, text("TRACE LEVEL = 4")));
  // SQL value pairs: {source type, target type (index * 2 + nullable), 16-bit lengths (low
  // byte first), indicator mode, flags, source bytes}.
  seed("fuzz_sqlvalues", prefixed({8, 22, 5, 0, 0x01, 0x05, 8, 0}, text("  -12")));
  seed("fuzz_sqlvalues", prefixed({6, 12, 5, 0, 4, 0, 2, 0, 3, 0}, text("ABC  ")));
  seed("fuzz_sqlvalues", Bytes{24, 0, 4, 0, 10, 0, 8, 0, 0x01, 0x47, 0x0B, 0x00});
  seed("fuzz_sqlvalues", prefixed({8, 4, 26, 0, 26, 0, 0, 0}, text("2024-02-29-13.45.07.000123")));
  seed("fuzz_sqlvalues", prefixed({9, 2 * 1, 8, 0, 8, 0, 1, 2}, text("1:45 PM ")));
  seed("fuzz_sqlvalues", Bytes{22, 20, 0x00, 0x05, 8, 0, 4, 1, 0x12, 0x34, 0x5D});
  // Saved images: a record built from the configuration text, and one of the defaults.
  const std::string cfg = root + "/seed.cfg";
  if (FILE* f = std::fopen(cfg.c_str(), "wb")) {
    std::fputs(kConfigText, f);
    std::fclose(f);
    ConfigRecord* r = nullptr;
    if (IVCnfg4(&st, 4, &r, nullptr, cfg.c_str()) == 1) {
      const auto* p = reinterpret_cast<const uint8_t*>(r);
      seed("fuzz_cfgimage", Bytes(p, p + r->size));
    }
    std::remove(cfg.c_str());
  }
  ConfigRecord* d = nullptr;
  if (IVCnfg3(&st, 2, &d, nullptr) == 1) {
    const auto* p = reinterpret_cast<const uint8_t*>(d);
    seed("fuzz_cfgimage", Bytes(p, p + d->size));
  }
  seed("fuzz_registry", text(kRegistryText));
  Bytes utf16 = {0xFF, 0xFE};  // the same file as the registry editor writes it: UTF-16LE
  for (const char* c = kRegistryText; *c != '\0'; ++c) {
    utf16.push_back(static_cast<uint8_t>(*c));
    utf16.push_back(0);
  }
  seed("fuzz_registry", utf16);
  seed("fuzz_registry", text("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:1\n"));
  for (uint8_t how : {0, 3, 7}) seed("fuzz_catalogue", prefixed({how}, catalogueImage(false)));
  seed("fuzz_catalogue", prefixed({1}, catalogueImage(true)));
  const Bytes stream = logStream(root);
  for (uint8_t b : {uint8_t{2}, uint8_t{80}, uint8_t{255}}) seed("fuzz_logstream", prefixed({b, b}, stream));
  for (const Bytes& program : channelPrograms()) seed("fuzz_recchan", program);
  // Host members: a DBD load module of every table, ACB images of both forms, a catalogue.
  const std::vector<uint8_t> dbd = ztest::LoadModule(ztest::FullDbd().bytes(), 100);
  seed("fuzz_hostds", prefixed({0}, Bytes(dbd.begin(), dbd.end())));
  ztest::HostImage acb(304);
  acb.Slot(0, 288).Half(8, 100).Half(10, 228).Slot(16, 240).Name(24, "ACBNAME").Slot(72, 248);
  acb.Byte(49, 2).Name(288, "LIST0");
  seed("fuzz_hostds", prefixed({1}, Bytes(acb.bytes().begin(), acb.bytes().end())));
  ztest::HostImage compact(304);
  compact.Name(16, "COMPACT").Half(26, 2).Slot(72, 0x7272).Byte(102, 0x12);
  seed("fuzz_hostds", prefixed({2}, Bytes(compact.bytes().begin(), compact.bytes().end())));
  seed("fuzz_hostds", prefixed({3}, text("X.DATA,XD,4096,10,8,K,V,F,2,32000,Y,SOME TEXT\n*c\nS,T,1\n")));
  std::printf("%d seeds in %s\n", written, root.c_str());
  return 0;
}
