// Predicate filtering speed: ExecPfxComparisonList over 1,000,000 in-memory records for three
// shapes (INTEGER EQ, a CHAR range GE AND LT, an IN list of 100 INTEGER values), each beside a
// hand-written loop of the same comparisons. Reports records per second and allocations per
// record: the query context's allocate callback, the control pool's free memory, and every
// malloc, calloc, realloc and operator new of the process (all should stay at zero).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#define ZBENCH_COUNT_MALLOC
#include "bench/alloc_counter.h"
#include "tests/server/pfx_fixture.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kRecordLength = 16;  // INTEGER at 0, CHAR(8) at 4, INTEGER at 12
constexpr int kListed = 100;

// The table, its records and a query context that counts.
struct Data {
  ztest::PfxTable t;
  QueryContext ctx{};
  ConnectionRecord conn{};
  std::vector<uint8_t> records;
  std::vector<int32_t> listed;  // sorted
  ztest::SqlVarList in{ZUK_SQLT_INTEGER, 4};

  Data() {
    StatusBlock st;
    if (CTABLE == nullptr) VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE");
    t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
    t.Add(ZUK_SQLT_CHAR, 'C', 8, 8);
    t.Add(ZUK_SQLT_INTEGER, 'F', 4, 4, 0, 0, 1);
    ctx.request = &conn;
    ctx.allocate = zbench::CountingAlloc;
    ctx.release = zbench::CountingFree;
    t.block.queryContext = &ctx;
    records.resize(static_cast<size_t>(kRecords) * kRecordLength);
    uint32_t x = 12345;
    for (int i = 0; i < kRecords; ++i) {
      x = x * 1103515245u + 12345u;
      uint8_t* r = records.data() + static_cast<size_t>(i) * kRecordLength;
      const int32_t a = static_cast<int32_t>(x >> 8) % 10000, c = i;
      std::memcpy(r, &a, 4);
      for (int k = 0; k < 8; ++k) r[4 + k] = static_cast<uint8_t>('A' + (x >> (k * 3)) % 26);
      std::memcpy(r + 12, &c, 4);
    }
    for (int i = 0; i < kListed; ++i) {
      const int32_t v = i * 97 % 10000;
      listed.push_back(v);
      in.Add(&v, 4);
    }
    std::sort(listed.begin(), listed.end());
  }
  const uint8_t* Record(int i) const { return records.data() + static_cast<size_t>(i) * kRecordLength; }
};

Data& TheData() {
  static Data d;
  return d;
}

uint64_t FreeMemory() {
  StatusBlock st;
  return ASGetFreeMemory(&st);
}

// Runs the list over every record per iteration and reports the figures.
void Filter(benchmark::State& state, ztest::Postfix& p) {
  Data& d = TheData();
  d.t.block.postfix = p.data();
  const PfxComparison* list = BuildPfxComparisonList(&d.t.block, nullptr);
  if (list == nullptr || d.t.block.residual != 0) {
    state.SkipWithError("the list does not decide the predicate");
    return;
  }
  const uint64_t before = zbench::Allocations(), pool = FreeMemory();
  uint64_t kept = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      kept += ExecPfxComparisonList(&d.t.block, list, d.Record(i), kRecordLength);
    }
  }
  // Counted before the counters below take storage of their own.
  const uint64_t allocations = zbench::Allocations() - before;
  const int64_t poolBytes = static_cast<int64_t>(pool - FreeMemory());
  benchmark::DoNotOptimize(kept);
  const double records = static_cast<double>(state.iterations()) * kRecords;
  state.counters["records/s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
  state.counters["allocs_per_record"] = static_cast<double>(allocations) / records;
  state.counters["pool_bytes_per_record"] = static_cast<double>(poolBytes) / records;
  state.counters["kept"] = static_cast<double>(kept) / static_cast<double>(state.iterations());
}

template <typename F>
void Loop(benchmark::State& state, F keep) {
  Data& d = TheData();
  uint64_t kept = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      const uint8_t* r = d.Record(i);
      benchmark::DoNotOptimize(r);
      kept += keep(r) ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(kept);
  const double records = static_cast<double>(state.iterations()) * kRecords;
  state.counters["records/s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
  state.counters["kept"] = static_cast<double>(kept) / static_cast<double>(state.iterations());
}

void BM_IntegerEq(benchmark::State& state) {
  ztest::Postfix p;
  p.Column(1).Int(4242).Op(ZUK_PFX_EQ);
  Filter(state, p);
}
void BM_IntegerEqLoop(benchmark::State& state) {
  Loop(state, [](const uint8_t* r) {
    int32_t a;
    std::memcpy(&a, r, 4);
    return a == 4242;
  });
}

void BM_CharRange(benchmark::State& state) {
  ztest::Postfix p;
  p.Column(2).Str("M").Op(ZUK_PFX_GE).Column(2).Str("T").Op(ZUK_PFX_LT).Op(ZUK_PFX_AND);
  Filter(state, p);
}
void BM_CharRangeLoop(benchmark::State& state) {
  static const uint8_t low[8] = {'M', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const uint8_t high[8] = {'T', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  Loop(state, [](const uint8_t* r) {
    return std::memcmp(r + 4, low, 8) >= 0 && std::memcmp(r + 4, high, 8) < 0;
  });
}

void BM_InList100(benchmark::State& state) {
  ztest::Postfix p;
  p.Column(1).In(TheData().in.Descriptor());
  Filter(state, p);
}
void BM_InList100Loop(benchmark::State& state) {
  const std::vector<int32_t>& listed = TheData().listed;
  Loop(state, [&listed](const uint8_t* r) {
    int32_t a;
    std::memcpy(&a, r, 4);
    return std::binary_search(listed.begin(), listed.end(), a);
  });
}

BENCHMARK(BM_IntegerEq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntegerEqLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharRangeLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InList100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InList100Loop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
