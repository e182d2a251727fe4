// Per-user shared names: the private runtime directory that holds the lock files of named
// locks, and the check that an opened file or segment belongs to this user alone.
#pragma once

#include <string>

namespace zuk::platform {

// "/tmp/zuk-<uid>", created with mode 0700 when missing.
std::string userRuntimeDirectory();

// A descriptor of that directory, -1 when it cannot be made or is not private to this user
// (another owner, group or other permission bits, a symbolic link).
int openUserRuntimeDirectory();

// Whether an open file is a regular file of this user with no group or other permissions.
bool privateToUser(int fd);

}  // namespace zuk::platform
