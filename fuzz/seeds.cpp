// Writes the seed corpus of the fuzz targets: the golden images of the tests, and bodies
// built with the library's own encoders (a row of every SQL type, descriptor blocks with
// and without labels, argument blocks of plain and procedure-call requests).
// Usage: zuk_fuzz_seeds <corpus directory>; one subdirectory per target.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/sql_golden.h"
#include "zuk_message.h"
#include "zuk_sqlcodec.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  root = argv[1];
  mkdir(root.c_str(), 0755);
  namespace g = zuk::golden;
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
  std::printf("%d seeds in %s\n", written, root.c_str());
  return 0;
}
