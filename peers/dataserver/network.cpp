// (network loop: being wired to the message API)
#include "network.h"

#include <cstdio>

namespace zds {

int RunNetwork(const ServerContext&, const std::string&, uint16_t) {
  std::fprintf(stderr, "zukdatasrv: no network transport in this build\n");
  return 1;
}

}  // namespace zds
