// The running data server for the integration tests (the shared fixture of tests/support, on
// a scratch directory), and a client that talks to it as the driver does, over the message API
// and the TCP module.
#ifndef ZUK_TESTS_PEERS_SERVER_PROCESS_H
#define ZUK_TESTS_PEERS_SERVER_PROCESS_H

#include <optional>
#include <string>
#include <vector>

#include "dialogue.h"
#include "server_fixture.h"
#include "support/data_server.h"

namespace dlg {

using zuktest::ProgramPath;
using zuktest::RunProgram;
using zuktest::RunResult;

// The server with its files in a scratch directory (WriteServerFiles prepares them).
class ServerProcess : public zuktest::DataServer {
 public:
  explicit ServerProcess(const ScratchDir& dir) : DataServer(dir.path()) {}
};

// One session to the server, as the driver's handler holds it.
class NetClient {
 public:
  ~NetClient();
  bool Open(uint16_t port);
  bool Send(const Bytes& message);  // a message built in network form
  // The next message (its header back in network form), or nothing with the event kind.
  std::optional<Bytes> Receive(uint32_t waitMs, uint64_t* kind = nullptr);
  void Close();
  uint64_t service() const { return service_; }

 private:
  uint64_t service_ = 0, session_ = 0;
  bool open_ = false;
};

// Prepares the users and key files of a scratch directory.
void WriteServerFiles(const ScratchDir& dir);

}  // namespace dlg

#endif
