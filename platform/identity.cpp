// Who and when: the user name of the process and the calendar time in seconds. The calling
// thread's global task id lives with the spin locks (foundation/spin_locks.cpp).
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/guarded.h"
#include "zuk_platform.h"

namespace {

constexpr size_t kUserBuffer = 32;  // the name and its terminator

// The effective user's name, or false when it has no entry or does not fit the buffer.
bool userName(char* out) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> work(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry;
  passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(geteuid(), &entry, work.data(), work.size(), &found)) == ERANGE &&
         work.size() < (size_t{1} << 20))
    work.resize(work.size() * 2);
  if (rc != 0 || found == nullptr || found->pw_name == nullptr) return false;
  size_t length = strlen(found->pw_name);
  if (length == 0 || length >= kUserBuffer) return false;
  memcpy(out, found->pw_name, length + 1);
  return true;
}

}  // namespace

extern "C" {

ZUK_API int LLGetUserID(StatusBlock* status, char* buffer32) {
  ZukStatusClear(status);
  if (buffer32 == nullptr) return 0;
  memset(buffer32, 0, kUserBuffer);
  return zuk::platform::guarded(0, [&] { return userName(buffer32) ? 1 : 0; });
}

ZUK_API int fpGetCPUTime(void* /*reserved*/, void* /*reserved2*/, uint64_t* seconds) {
  if (seconds == nullptr) return 0;
  *seconds = static_cast<uint64_t>(time(nullptr));
  return 1;
}

}  // extern "C"
