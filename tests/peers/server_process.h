// The running data server for the integration tests: the program started on a free loopback
// port with a scratch database, users file, key file, optional script and a record file
// (its first stdout line tells the port), and a client that talks to it as the driver does,
// over the message API and the TCP module.
#ifndef ZUK_TESTS_PEERS_SERVER_PROCESS_H
#define ZUK_TESTS_PEERS_SERVER_PROCESS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "dialogue.h"
#include "server_fixture.h"

namespace dlg {

// The path of a program built beside the test program.
std::string ProgramPath(const std::string& name);

// Runs a program to its end with stdin text; its exit status, stdout and stderr.
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult RunProgram(const std::vector<std::string>& args, const std::string& input = {});

class ServerProcess {
 public:
  explicit ServerProcess(const ScratchDir& dir) : dir_(dir) {}
  ~ServerProcess();

  // Starts zukdatasrv (users file with alice, key file, database in the scratch directory);
  // false when it did not say where it listens.
  bool Start(const std::string& script = {}, const std::vector<std::string>& extra = {});
  // Sends the signal and waits for the end: the exit status (-1 on a signal death).
  int Stop(int signal);
  uint16_t port() const { return port_; }
  std::string recordPath() const { return dir_.file("record"); }
  std::string dbPath() const { return dir_.file("server.db"); }
  const std::string& firstLine() const { return firstLine_; }

 private:
  const ScratchDir& dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string firstLine_;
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
