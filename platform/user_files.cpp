// The per-user directory of shared names and the owner check made after every open: shared
// names are per user and mode 0600, and a file someone else planted is refused, not used.
#include "platform/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuk::platform {

std::string userRuntimeDirectory() {
  return "/tmp/zuk-" + std::to_string(static_cast<unsigned long long>(geteuid()));
}

int openUserRuntimeDirectory() {
  const std::string path = userRuntimeDirectory();
  mkdir(path.c_str(), 0700);  // an existing one is checked like a new one
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool privateToUser(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace zuk::platform
