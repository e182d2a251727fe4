// zukdatasrv's entry: the command line, the one-off --add-user mode, and serving.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "credentials.h"
#include "options.h"
#include "server.h"
#include "zuk_cipher.h"

namespace {

// One line from stdin without echo when stdin is a terminal.
std::string readPassword() {
  // Zeroed so that `old` holds defined values even when stdin is a pipe or file and tcgetattr is
  // never called.
  termios old{};
  const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    // Only a copy loses ECHO. `old` stays as it was read, because it is what puts the terminal
    // back after the line.
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::fprintf(stderr, "password: ");
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fprintf(stderr, "\n");
  }
  // A line piped in with CRLF ends still carries its '\r' after getline, so "abc\r" becomes "abc"
  // and matches the same password typed at a terminal.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// Exit status: 2 for a bad command line, 1 when the user could not be added, 0 for help or an
// added user, otherwise what Serve returns.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  zds::Options options;
  std::string why;
  if (!zds::ParseOptions(args, options, why)) {
    std::fprintf(stderr, "zukdatasrv: %s\n%s", why.c_str(), zds::kUsage);
    return 2;
  }
  switch (options.mode) {
    case zds::Options::Mode::Help:
      std::fputs(zds::kUsage, stdout);
      return 0;
    case zds::Options::Mode::AddUser: {
      std::string password = readPassword();
      const bool ok = zds::AddUser(options.users, options.user, password, why);
      // Comes before `ok` is looked at, so that the failing path wipes the password too.
      ZukWipe(password.data(), password.size());
      if (!ok) {
        std::fprintf(stderr, "zukdatasrv: %s\n", why.c_str());
        return 1;
      }
      return 0;
    }
    case zds::Options::Mode::Serve:
      return zds::Serve(options);
  }
  return 2;
}
