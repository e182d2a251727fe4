// The fixed waits of the protocol, from one table that the tests may scale down.
#include <atomic>

#include "cdc/connection/frames.h"

namespace {

constexpr uint32_t kBaseMs[] = {15000, 60000, 90000, 125, 50, 5000, 90000, 5000};
std::atomic<uint32_t> g_permille{1000};

}  // namespace

namespace zuk::cdc {

uint32_t WaitMs(Wait w) {
  const uint64_t scaled =
      static_cast<uint64_t>(kBaseMs[static_cast<int>(w)]) * g_permille.load() / 1000u;
  return scaled == 0 ? 1u : static_cast<uint32_t>(scaled);
}

}  // namespace zuk::cdc

extern "C" void CdcSetWaitScale(uint32_t permille) {
  g_permille.store(permille == 0 ? 1000u : permille);
}
