// Serving: the server's set-up from its command line (control table, sign-on key, users
// file, database, script, recorder) and its network loop over the message and transport API.
#ifndef ZUKDATASRV_SERVER_H
#define ZUKDATASRV_SERVER_H

#include "options.h"

namespace zds {

// Runs until SIGTERM or SIGINT; the exit status of the program.
int Serve(const Options& options);

}  // namespace zds

#endif
