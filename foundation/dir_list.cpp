// VHDirList: the file names of one directory as consecutive 8-byte slots (the first 8
// characters of each name, in byte order of the names), ended by a slot of all one bits, in
// storage from the caller's pool. Subdirectories are not listed; links count as what they
// point to.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files_internal.h"
#include "zuk_log.h"
#include "zuk_tsk.h"

using namespace zuk::files;

namespace {

constexpr size_t kSlot = 8;

// The task's events are reported when its service definition's minimum severity (none
// without a definition) is not above the status's severity.
void reportEvent(const StatusBlock* st, TSK* task, uint32_t line, const char* text) {
  if (task == nullptr || st == nullptr) return;
  if (task->serviceDef != nullptr && task->serviceDef->traceLevel > st->usGenRC) return;
  StatusBlock ev = *st;
  ev.usFlags = 0x8801;
  VHSysEvent(&ev, task, "VHDirList", "ntlcfile", line, nullptr, nullptr, "%s", text);
}

bool isDirectory(int dirFd, const struct dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  struct stat sb;
  return fstatat(dirFd, e->d_name, &sb, 0) == 0 && S_ISDIR(sb.st_mode);
}

// The names of the directory's entries that are not directories; false when it cannot be
// read (errno says why).
bool fileNames(const char* directory, std::vector<std::string>* names) {
  DIR* d = ::opendir(directory);
  if (d == nullptr) return false;
  int fd = ::dirfd(d);
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    if (!isDirectory(fd, e)) names->emplace_back(e->d_name);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  errno = err;
  return err == 0;
}

}  // namespace

extern "C" {

ZUK_API char* VHDirList(StatusBlock* status, struct TSK* task, PoolHeader* pool,
                        const char* directory) {
  Clear(status);
  if (directory == nullptr) {
    Fail(status, LD_RSN_OPEN, EINVAL);
    return nullptr;
  }
  if (pool == nullptr) pool = ZukControlPool();
  std::vector<std::string> names;
  if (!fileNames(directory, &names)) {
    Fail(status, LD_RSN_OPEN, LastError());
    return nullptr;
  }
  std::sort(names.begin(), names.end());
  uint64_t bytes = (static_cast<uint64_t>(names.size()) + 1) * kSlot;
  char* list = nullptr;
  if (pool == nullptr) {
    // No control table: the same status as an exhausted pool.
    ZukStatusSet(status, ZUK_RC_ERROR, 0x0008, ZUK_SPCRC(ZUK_COMP_STORAGE, 1),
                 static_cast<uint32_t>(bytes), 0);
  } else {
    list = static_cast<char*>(ASPoolAlloc(status, pool, bytes));
  }
  if (list == nullptr) {
    reportEvent(status, task, 153, "VHDirList: no storage for the list of names");
    return nullptr;
  }
  Clear(status);
  std::memset(list, 0, bytes);
  for (size_t i = 0; i < names.size(); ++i)
    std::memcpy(list + i * kSlot, names[i].data(), std::min(names[i].size(), kSlot));
  std::memset(list + names.size() * kSlot, 0xFF, kSlot);
  char text[64];
  std::snprintf(text, sizeof text, "VHDirList: %zu names listed", names.size());
  reportEvent(status, task, 198, text);
  return list;
}

}  // extern "C"
