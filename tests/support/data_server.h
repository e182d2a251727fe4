// The real data server for the tests of every folder: zukdatasrv started from the build's bin
// directory on a free loopback port, with its files (database, users file, sign-on key file,
// optional script, record file, and on request its stdout and stderr) in a directory the test
// owns. Its first stdout line tells the
// port; it is stopped with a signal sent to its own pid only. Pure POSIX, so that a test
// program that goes through the Driver Manager can use it without the services library.
#ifndef ZUK_TESTS_SUPPORT_DATA_SERVER_H
#define ZUK_TESTS_SUPPORT_DATA_SERVER_H

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zuktest {

// The path of a program built beside the test program.
std::string ProgramPath(const std::string& name);

// Runs a program to its end with stdin text and extra environment (name, value; an empty
// value removes the variable); its exit status, stdout and stderr.
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult RunProgram(const std::vector<std::string>& args, const std::string& input = {},
                     const std::map<std::string, std::string>& env = {});

// A program left running with a pipe to its stdin, its stdout and stderr going to a file;
// killed (by its own pid) when the object goes.
class RunningProgram {
 public:
  RunningProgram() = default;
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Starts it with extra environment as RunProgram takes it; false when it cannot start.
  bool Start(const std::vector<std::string>& args, const std::string& outputFile,
             const std::map<std::string, std::string>& env = {});
  // Writes to its stdin; false when the pipe is gone.
  bool Write(const std::string& text);
  // Sends the signal and waits for the end: the exit status (-1 on a signal death).
  int Stop(int signal);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
};

// Writes text to a new file of mode 0600 (replacing an old one); false when it cannot.
bool WritePrivateFile(const std::string& path, const std::string& text);

class DataServer {
 public:
  // The files live in dir: "users", "key", "server.db", "script", "record".
  explicit DataServer(std::string dir) : dir_(std::move(dir)) {}
  ~DataServer();
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;

  // Adds a user to the users file (through the program's own --add-user).
  bool AddUser(const std::string& user, const std::string& password);
  // Writes the sign-on key file (mode 0600).
  bool SetKey(const std::string& key);
  // From the next start on, the server's stdout and stderr go to the files "stdout" and
  // "stderr" of its directory instead of a pipe and the test's own stderr.
  void KeepOutput() { keepOutput_ = true; }
  // Starts the server, on the given loopback port or (0) on any free one; false when it did
  // not say where it listens. Started again on its old port(), a server killed before takes
  // over where its clients expect it.
  bool Start(const std::string& script = {}, const std::vector<std::string>& extra = {},
             uint16_t listenPort = 0);
  // Sends the signal and waits for the end: the exit status (-1 on a signal death).
  int Stop(int signal = SIGTERM);

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string location() const { return "TCP/127.0.0.1/" + std::to_string(port_); }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string recordPath() const { return file("record"); }
  std::string dbPath() const { return file("server.db"); }
  const std::string& firstLine() const { return firstLine_; }
  // The record file's lines (one JSON object each), from the first one that holds `from` on
  // (all lines for an empty one).
  std::vector<std::string> Record(const std::string& from = {}) const;
  // The request names ("PREPARE", ...) of the record, in order, of the lines that hold `with`.
  std::vector<std::string> Names(const std::string& with = {}) const;

 protected:
  // The server ends with the thread that started it, whatever becomes of the test.
  void EndWithStarter() { endWithStarter_ = true; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string firstLine_;
  bool keepOutput_ = false;
  bool endWithStarter_ = false;
};

// The user, password and sign-on key most tests sign on with.
inline constexpr char kServerUser[] = "alice";
inline constexpr char kServerPassword[] = "wonder1and";
inline constexpr char kServerKey[] = "KRD58364";

// The data server as most tests run it: its directory made, the user kServerUser with
// kServerPassword and the sign-on key kServerKey in place before each start, stopped with
// SIGTERM at the end.
class TestServer : public DataServer {
 public:
  explicit TestServer(std::string dir);
  ~TestServer() { Stop(SIGTERM); }

  // Starts the server with further options (such as "--ccsid", "939"); false when the key file
  // could not be written, the user could not be added or it did not say where it listens.
  bool Start(const std::string& script = {}, const std::vector<std::string>& options = {});
};

// The value of a key in one line of the record ("0x100002AF", "accepted", "12"); empty when
// the line has no such key. Good enough for the recorder's flat objects.
std::string RecordValue(const std::string& line, const std::string& key);

}  // namespace zuktest

#endif
