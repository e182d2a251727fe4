// A property over random rows of all 17 SQL types, nullable or not, null or not, with and
// without the binary flag: the size functions agree with the builders (exactly for result
// SQLDAs, as upper bounds for row bodies and arguments, equal when nothing is null and
// varying values fill their declared length), and a row encoded, turned to network form,
// back to host form and decoded gives its values back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "messaging/sqlda_fixture.h"
#include "zuk_sqlcodec.h"
#include "zuk_xlate.h"

namespace {

using namespace zuk::testing;

const uint16_t kTypes[] = {384, 388, 392, 448, 452, 456, 460, 464, 468,
                           472, 480, 484, 496, 500, 504, 908, 912};
static_assert(sizeof kTypes / sizeof kTypes[0] == 17);

bool isText(uint16_t base) {
  return base <= 460 || base == 504;
}
bool isVarying(uint16_t base) {
  return base == 448 || base == 456 || base == 464 || base == 472 || base == 908;
}
bool isGraphic(uint16_t base) {
  return base == 464 || base == 468 || base == 472;
}

struct Column {
  uint16_t type, len;
  Bytes host;  // host form of the value as the decoders store it
  bool null;
  bool short_;  // a varying value shorter than its declared length
};

class RowMaker {
 public:
  explicit RowMaker(uint32_t seed) : rng_(seed) {}

  Column make(uint16_t base, bool fill) {
    Column c{};
    c.type = base;
    if (coin()) c.type |= ZUK_SQLT_NULLABLE;
    if (coin()) c.type |= ZUK_SQLT_BIN;
    c.null = (c.type & ZUK_SQLT_NULLABLE) && pick(4) == 0;
    const bool translated = isText(base) && !(c.type & ZUK_SQLT_BIN);
    switch (base) {
      case 480:
        c.len = coin() ? 4 : 8;
        if (c.len == 4) {
          c.host = bytesOf<float>(static_cast<float>(real()));
        } else {
          c.host = bytesOf<double>(real());
        }
        break;
      case 484:
      case 504: {
        const uint16_t p = static_cast<uint16_t>(1 + pick(31));
        c.len = static_cast<uint16_t>(p << 8 | pick(p + 1));
        c.host = bytes((p + 2) / 2, translated);
        break;
      }
      case 496:
        c.len = 4;
        c.host = bytesOf<int32_t>(static_cast<int32_t>(rng_()));
        break;
      case 500:
        c.len = 2;
        c.host = bytesOf<int16_t>(static_cast<int16_t>(rng_()));
        break;
      default: {
        c.len = static_cast<uint16_t>(pick(41));
        const uint32_t unit = isGraphic(base) ? 2 : 1;
        if (isVarying(base)) {
          const uint16_t n = fill ? c.len : static_cast<uint16_t>(pick(c.len + 1u));
          c.short_ = n < c.len;
          c.host = bytesOf<uint16_t>(n);
          const Bytes b = bytes(n * unit, translated);
          c.host.insert(c.host.end(), b.begin(), b.end());
        } else {
          c.host = bytes(c.len * unit, translated);
        }
      }
    }
    return c;
  }

 private:
  bool coin() { return (rng_() & 1) != 0; }
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  double real() {
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    return d(rng_) * std::pow(10.0, static_cast<int>(pick(40)) - 20);
  }
  // Bytes that the fixed tables bring back: no 0x86 (it comes back as line feed) and a
  // non-zero first byte (a field that begins with zero comes back all zeros).
  Bytes bytes(uint32_t n, bool translated) {
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t x = static_cast<uint8_t>(rng_());
      if (translated && (x == 0x86 || (i == 0 && x == 0))) x = 'Q';
      b[i] = x;
    }
    return b;
  }
  std::mt19937 rng_;
};

uint64_t hostSize(const Column& c) {
  return c.host.size();
}

// The SQLDA that receives decoded values: the declared types and lengths, fresh areas.
void declare(Sqlda& d, uint16_t i, const Column& c) {
  d.set(i, c.type, c.len, Bytes(hostSize(c) + 8, 0xEE), hostSize(c) + 8);
}

class SqldaProperty : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SqldaProperty, SizesAgreeAndValuesComeBack) {
  RowMaker maker(GetParam());
  for (int round = 0; round < 40; ++round) {
    const bool fill = round % 2 == 0;
    // Every type once, in a shuffled order, plus a few repeated at random.
    std::vector<uint16_t> order(std::begin(kTypes), std::end(kTypes));
    std::shuffle(order.begin(), order.end(), std::mt19937(GetParam() * 977 + round));
    order.push_back(order[round % 17]);
    const auto n = static_cast<uint16_t>(order.size());
    std::vector<Column> cols;
    Sqlda src(n);
    bool anyNull = false, anyShort = false;
    for (uint16_t i = 0; i < n; ++i) {
      cols.push_back(maker.make(order[i], fill));
      const Column& c = cols.back();
      src.set(i, c.type, c.len, c.host);
      if (c.null) src.setNull(i);
      anyNull = anyNull || c.null;
      anyShort = anyShort || c.short_;
    }
    SCOPED_TRACE("round " + std::to_string(round));

    // Row body: SizeRowMsg bounds it, exactly when nothing is null and varying values fill.
    const uint64_t rowMsg = SizeRowMsg(src.da());
    Bytes body = headerBody(rowMsg);
    const uint32_t block = AmEnRowSqlda(body.data(), src.da());
    ASSERT_NE(block, 0u);
    const uint64_t used = (uint64_t{total(body)} + 4 + 3) & ~uint64_t{3};
    EXPECT_LE(used, rowMsg);
    if (!anyNull && !anyShort) {
      EXPECT_EQ(used, rowMsg);
    }
    body.resize(total(body) + 4);
    const Bytes encoded = body;

    // To the wire and back by both receiving conversions: the same host body.
    Bytes net(body.size());
    ASSERT_EQ(AmtoNet(net.data(), body.data()), 0);
    Bytes viaLoc(net.size());
    ASSERT_EQ(AmtoLoc(viaLoc.data(), net.data(), 1, net.size()), 1);
    EXPECT_EQ(viaLoc, encoded);
    StatusBlock st{};
    ASSERT_EQ(AmtoLocal(&st, nullptr, net.data(), net.size()), 1);
    ASSERT_EQ(net, encoded);

    // Result SQLDAs: the sizes are exactly what the builders use.
    const uint64_t rs = SizeRsltSqlda(net.data());
    ASSERT_NE(rs, 0u);
    Area result(rs);
    EXPECT_EQ(AmRsltSqlda(net.data(), result.as<SQLDA>()), rs);
    const uint64_t crs = SizeCallRsltSqlda(net.data());
    Area call(crs);
    EXPECT_EQ(AmCallRsltSqlda(net.data(), call.as<SQLDA>()), crs);
    EXPECT_EQ(crs, rs);
    for (uint16_t i = 0; i < n; ++i)
      EXPECT_EQ(result.as<SQLDA>()->sqlvar[i].sqltype,
                cols[i].null ? cols[i].type | ZUK_SQLT_NULL : cols[i].type);

    // Values back through AFGetSqldaData into the declared SQLDA.
    Sqlda back(n);
    for (uint16_t i = 0; i < n; ++i) declare(back, i, cols[i]);
    AFDataItem target{ZUK_AF_SQLDA_MODE, 0, 0, back.da(), nullptr};
    ASSERT_EQ(AFGetSqldaData(&st, net.data(), 23, n, &target), 1);
    EXPECT_EQ(st.usGenRC, 0);
    for (uint16_t i = 0; i < n; ++i) {
      const Column& c = cols[i];
      SCOPED_TRACE("column " + std::to_string(i) + " type " + std::to_string(c.type));
      if (c.type & ZUK_SQLT_NULLABLE) {
        EXPECT_EQ(*back.var(i).sqlind, c.null ? -1 : 0);
      }
      if (!c.null) {
        EXPECT_EQ(Bytes(back.value(i), back.value(i) + hostSize(c)), c.host);
      }
    }

    // Values back through the argument decoders, with the block in the argument slot.
    Bytes args = net;
    std::memcpy(args.data() + ZUK_AM_OFF_ARGS, args.data() + ZUK_AM_OFF_ROW, 4);
    std::memset(args.data() + ZUK_AM_OFF_ROW, 0, 4);
    const uint64_t as = SizeArgsSqlda(args.data(), 1);
    Area decoded(as);
    const uint64_t asUsed = AmArgsSqlda(args.data(), decoded.as<SQLDA>());
    ASSERT_NE(asUsed, 0u);
    EXPECT_LE(asUsed, as);
    if (!anyNull) {
      EXPECT_EQ(asUsed, as);
    }
    const uint64_t a2 = Size2ArgsSqlda(args.data(), 1);
    Area decoded2(a2);
    ASSERT_EQ(Am2ArgsSqlda(args.data(), decoded2.bytes(), 1), 1);
    EXPECT_EQ(decoded2.as<SQLDA2>()->sqldabc, static_cast<int32_t>(a2));
    for (uint16_t i = 0; i < n; ++i) {
      const Column& c = cols[i];
      SCOPED_TRACE("argument " + std::to_string(i) + " type " + std::to_string(c.type));
      const SQLVAR& v = decoded.as<SQLDA>()->sqlvar[i];
      const SQLVAR2& v2 = decoded2.as<SQLDA2>()->sqlvar[i];
      EXPECT_EQ(v.sqltype, c.type & 0x7FF);
      if (c.type & ZUK_SQLT_NULLABLE) {
        EXPECT_EQ(*v.sqlind, c.null ? -1 : 0);
      }
      EXPECT_EQ(v2.indicator, c.null ? uint64_t{ZUK_SQLDA2_NULL} : 0);
      if (c.null) continue;
      const auto* p = static_cast<const uint8_t*>(v.sqldata);
      EXPECT_EQ(Bytes(p, p + hostSize(c)), c.host);
      const auto* p2 = reinterpret_cast<const uint8_t*>(&v2) + v2.offset;
      EXPECT_EQ(Bytes(p2, p2 + hostSize(c)), c.host);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SqldaProperty, ::testing::Values(1u, 2u, 3u, 20240611u));

}  // namespace
