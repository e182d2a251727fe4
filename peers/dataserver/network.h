// The network loop: listens on TCP/HOST/PORT through the transport API, accepts sessions,
// reads their messages with the message API and hands each to its session's worker thread;
// cancels are served at once by the reading thread. Ends on SIGTERM or SIGINT.
#ifndef ZUKDATASRV_NETWORK_H
#define ZUKDATASRV_NETWORK_H

#include <cstdint>
#include <string>

#include "session.h"

namespace zds {

int RunNetwork(const ServerContext& ctx, const std::string& host, uint16_t port);

}  // namespace zds

#endif
