// Clean-value column checks (zoned to packed, packed, varying length) and SQL value
// comparisons without collation: calls per second, and allocations per call counted at the
// context's callbacks and at the global operator new (both should stay at zero).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench/alloc_counter.h"
#include "zuk_connection.h"

namespace {

using zbench::g_callbacks;
using zbench::g_heap;

// Stands in for the server's surroundings so that the checks and comparisons below run without a
// database. A benchmark builds one, prepares its operands, notes both allocation counters and then
// loops over a single call; Report turns the counter growth and the iteration count into per-call
// figures. Construction stays before the counters are noted, so setup is neither timed nor
// counted.
struct Fixture {
  ConnectionRecord conn{};
  QueryContext ctx{};
  TableDescriptor table{};
  CatalogColumn column{};
  alignas(8) uint8_t node[ZUK_QN_EXPRESSION_SIZE] = {};
  Fixture() {
    ctx.request = &conn;
    ctx.allocate = zbench::CountingAlloc;
    ctx.release = zbench::CountingFree;
    ctx.columnCheck.table = &table;
    std::memcpy(table.tableType, "SEQ ", 4);
    // The node keeps the address of this object's own column, so a copied or moved Fixture would
    // still point into the old one.
    ZukRawPutPtr(node, ZUK_QN_CATALOG, &column);
    ZukRawPutPtr(node, ZUK_QN_OPERAND3, "COL");
  }
  // Rewrites the one shared node and returns a pointer into it: a second call changes what the
  // first returned, and the pointer dies with the Fixture.
  const QueryNode* Column(uint16_t type, uint16_t length) {
    ZukRawPutU16(node, ZUK_QN_VALUE_TYPE, type);
    ZukRawPutU16(node, ZUK_QN_VALUE_DESC, length);
    return reinterpret_cast<const QueryNode*>(node);
  }
};

void Report(benchmark::State& state, uint64_t heapBefore, uint64_t callbacksBefore) {
  const double calls = static_cast<double>(state.iterations());
  state.counters["calls/s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  // Heap and callback growth are added together, so a nonzero figure does not tell which side
  // allocated.
  state.counters["allocs/call"] =
      static_cast<double>(g_heap.load() - heapBefore + g_callbacks - callbacksBefore) / calls;
}

void BM_ZonedDec2Dec(benchmark::State& state) {
  Fixture f;
  // 7 << 8 is 1792: seven in the high byte, zero in the low, matching the seven input digits.
  // Packed, these and a sign fill eight half bytes, hence the four bytes of out.
  const QueryNode* col = f.Column(ZUK_SQLT_DECIMAL, 7 << 8);
  const uint8_t in[] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xD7};
  uint8_t out[4];
  StatusBlock st;
  const uint64_t h = g_heap.load(), c = g_callbacks;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fnZonedDec2Dec(&st, &f.ctx, out, in, sizeof in, col, 1));
  }
  Report(state, h, c);
}
BENCHMARK(BM_ZonedDec2Dec);

void BM_PackedCheck(benchmark::State& state) {
  Fixture f;
  const QueryNode* col = f.Column(ZUK_SQLT_DECIMAL, 7 << 8);
  const uint8_t in[] = {0x12, 0x34, 0x56, 0x7C};
  uint8_t out[4];
  StatusBlock st;
  const uint64_t h = g_heap.load(), c = g_callbacks;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fnPackedCheck(&st, &f.ctx, out, in, sizeof in, 1, col, 1));
  }
  Report(state, h, c);
}
BENCHMARK(BM_PackedCheck);

void BM_VarCharCheck(benchmark::State& state) {
  Fixture f;
  // 34 is the two-byte length prefix plus the 32 data bytes of valueLength. The call gets field +
  // 2 and the length 20 separately, so the pointer is already past the prefix.
  f.column.fieldLength = 34;
  f.column.valueLength = 32;
  const QueryNode* col = f.Column(ZUK_SQLT_VARCHAR, 32);
  uint8_t field[34] = {20, 0};
  std::memset(field + 2, 'a', 20);
  uint8_t out[40];
  StatusBlock st;
  const uint64_t h = g_heap.load(), c = g_callbacks;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fnVarCharCheck(&st, &f.ctx, out, field + 2, 20, 32, col, 1));
  }
  Report(state, h, c);
}
BENCHMARK(BM_VarCharCheck);

// Two values of one type, each behind its own 24-byte SQLVar.
struct Pair {
  alignas(8) uint8_t left[64] = {};
  alignas(8) uint8_t right[64] = {};
  // Both sides share type, length and n. The value lies right behind the header, so n may be at
  // most 64 - 24 = 40 bytes.
  Pair(uint16_t type, uint16_t length, const void* a, const void* b, size_t n) {
    for (uint8_t* p : {left, right}) {
      SQLVar v{};
      v.sqltype = type;
      v.sqllen = length;
      v.dataOffset = ZUK_SQLVAR_HEADER;
      std::memcpy(p, &v, sizeof v);
    }
    std::memcpy(left + ZUK_SQLVAR_HEADER, a, n);
    std::memcpy(right + ZUK_SQLVAR_HEADER, b, n);
  }
  // Points into this Pair. The temporaries passed to RunCompare live until that call returns,
  // which covers the whole loop.
  const SQLVar* l() const { return reinterpret_cast<const SQLVar*>(left); }
  const SQLVar* r() const { return reinterpret_cast<const SQLVar*>(right); }
};

void RunCompare(benchmark::State& state, const Pair& p) {
  Fixture f;
  StatusBlock st;
  int16_t result;
  const uint64_t h = g_heap.load(), c = g_callbacks;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CompareSQLVars(&st, &result, &f.ctx, p.l(), p.r()));
  }
  Report(state, h, c);
}

void BM_CompareInteger(benchmark::State& state) {
  const int32_t a = 5, b = 7;
  RunCompare(state, Pair(ZUK_SQLT_INTEGER, 4, &a, &b, 4));
}
BENCHMARK(BM_CompareInteger);

void BM_CompareVarchar(benchmark::State& state) {
  const uint8_t a[] = {5, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0};
  // Equal to a except for two trailing blanks, so the five common bytes alone do not settle the
  // result. Both arrays must keep the same size, since sizeof a is copied from each.
  const uint8_t b[] = {7, 0, 'h', 'e', 'l', 'l', 'o', ' ', ' ', 0};
  RunCompare(state, Pair(ZUK_SQLT_VARCHAR, 8, a, b, sizeof a));
}
BENCHMARK(BM_CompareVarchar);

void BM_CompareDecimal(benchmark::State& state) {
  // 1234567 against 1234568, with different sign codes (C and F); the digits differ only in the
  // last byte.
  const uint8_t a[] = {0x12, 0x34, 0x56, 0x7C}, b[] = {0x12, 0x34, 0x56, 0x8F};
  RunCompare(state, Pair(ZUK_SQLT_DECIMAL, 7 << 8, a, b, 4));
}
BENCHMARK(BM_CompareDecimal);

}  // namespace

BENCHMARK_MAIN();
