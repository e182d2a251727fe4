// Argument parsing: each option takes the next argument as its value; HOST:PORT splits at
// the last colon so that a bracketless IPv6 address is refused rather than misread.
#include "options.h"

#include <cstdlib>

#include "catalog.h"
#include "code_page.h"

namespace zds {

// Ends in a newline of its own, since main prints it as it stands, to stdout for help and to
// stderr behind an error.
const char* const kUsage =
    "usage: zukdatasrv --listen HOST:PORT --db FILE --users FILE --signon-key-file FILE\n"
    "                  [--script FILE] [--record FILE] [--ccsid 37|1047|939]\n"
    "                  [--catalog-owner NAME]\n"
    "       zukdatasrv --add-user FILE USER   (the password is read from stdin)\n";

namespace {

// Sets host and port only when the whole value is good. "localhost:5000" gives "localhost" and
// 5000; ":5000", "localhost:" and "::1:5000" are refused, the last because its first colon is not
// its last.
bool hostPort(const std::string& v, Options& o, std::string& why) {
  const size_t colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == v.size() ||
      v.find(':') != colon) {
    why = "--listen wants HOST:PORT";
    return false;
  }
  char* end = nullptr;
  const long port = std::strtol(v.c_str() + colon + 1, &end, 10);
  // `end` must have reached the terminator, so "50x" fails. Port 0 passes, and the network loop
  // then reports the port it actually got.
  if (*end != '\0' || port < 0 || port > 65535) {
    why = "--listen: the port must be a number from 0 to 65535";
    return false;
  }
  o.host = v.substr(0, colon);
  o.port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace

// Fills `o` as it reads, so after a false return some fields may already be changed. An option
// given twice keeps its last value.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& why) {
  if (args.empty()) {
    why = "no arguments";
    return false;
  }
  // Help and --add-user count only as the first argument; further on they are read as option names
  // and refused.
  if (args[0] == "--help" || args[0] == "-h") {
    o.mode = Options::Mode::Help;
    return true;
  }
  if (args[0] == "--add-user") {
    if (args.size() != 3) {
      why = "--add-user wants FILE USER";
      return false;
    }
    o.mode = Options::Mode::AddUser;
    o.users = args[1];
    o.user = args[2];
    return true;
  }
  // Needed because port 0 is a valid choice and so cannot show that --listen was missing.
  bool listen = false;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& a = args[i];
    // The next argument is taken as the value whatever it looks like: "--db --users f" makes
    // "--users" the database name and then fails with "f wants a value".
    if (i + 1 >= args.size()) {
      why = a + " wants a value";
      return false;
    }
    const std::string& v = args[i + 1];
    if (a == "--listen") {
      if (!hostPort(v, o, why)) return false;
      listen = true;
    } else if (a == "--db") {
      o.db = v;
    } else if (a == "--users") {
      o.users = v;
    } else if (a == "--signon-key-file") {
      o.keyFile = v;
    } else if (a == "--script") {
      o.script = v;
    } else if (a == "--record") {
      o.record = v;
    } else if (a == "--ccsid") {
      o.ccsid = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
      if (!SupportedCcsid(o.ccsid)) {
        why = "--ccsid: 37, 1047 or 939";
        return false;
      }
    } else if (a == "--catalog-owner") {
      o.catalogOwner = v;
      if (!ValidCatalogOwner(v)) {
        why = "--catalog-owner: 1 to 8 letters, digits or '_', beginning with a letter";
        return false;
      }
    } else {
      why = "unknown option " + a;
      return false;
    }
  }
  // Checked after the loop, as the options may come in any order.
  if (!listen || o.db.empty() || o.users.empty() || o.keyFile.empty()) {
    why = "--listen, --db, --users and --signon-key-file are all needed";
    return false;
  }
  return true;
}

}  // namespace zds
