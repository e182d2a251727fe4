// The registry under concurrent use: two threads register and deregister 10,000 services each
// (names shared between them, so buckets and the registry itself come and go under both),
// while a third looks services up by address and checks handles that may just have gone.
#include <atomic>
#include <thread>

#include "transport_support.h"

namespace {

using ztest::TransportTest;

constexpr int kRounds = 10000;

TEST_F(TransportTest, TwoThreadsRegisterAndDeregisterTenThousandServices) {
  std::atomic<uint64_t> recent{0};
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto worker = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      StatusBlock st;
      std::string address = "lcl/CONC" + std::to_string(i % 7);
      uint64_t handle = 0, options = (i + id) % 3 == 0 ? ZUK_VCOPT_CLIENT : 0, sessions = 2;
      if (!VCReg(&st, &handle, address.c_str(), &options, &sessions, "CTABLE")) {
        ++failures;
        continue;
      }
      recent = handle;
      if (!VCDeReg(&st, &handle) || handle != 0) ++failures;
    }
  };
  std::thread reader([&] {
    while (!done) {
      StatusBlock st;
      uint64_t h = 0;
      SRV* e = nullptr;
      LocSrvEntryByName(&st, &h, "lcl/CONC3", nullptr, nullptr, nullptr, nullptr, &e, 2);
      uint64_t maybeGone = recent;
      GetServPtr(&st, &maybeGone, &e);  // either the live entry or a refusal, never a crash
      std::this_thread::yield();
    }
  });
  std::thread a(worker, 0);
  std::thread b(worker, 1);
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_SERVICE_REGISTRY]);  // gone with the last service
}

}  // namespace
