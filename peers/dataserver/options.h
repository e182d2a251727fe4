// The command line of zukdatasrv: serving (--listen, --db, --users, --signon-key-file and the
// optional --script, --record, --ccsid) or adding a user (--add-user FILE USER).
#ifndef ZUKDATASRV_OPTIONS_H
#define ZUKDATASRV_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace zds {

struct Options {
  enum class Mode { Serve, AddUser, Help } mode = Mode::Serve;
  std::string host;
  uint16_t port = 0;
  std::string db, users, keyFile, script, record;
  uint32_t ccsid = 37;
  std::string catalogOwner = "SYSQOR";
  std::string user;  // --add-user
};

// False with the reason when the arguments are not a valid command line.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& why);

extern const char* const kUsage;

}  // namespace zds

#endif
