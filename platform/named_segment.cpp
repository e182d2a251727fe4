// The named shared segment "CTABLE": a POSIX shared-memory object of this user (uid in the
// name, mode 0600, owner checked after opening) mapped at the fixed address 0x09000000 so that
// addresses inside it agree between processes. Every process that maps it holds a shared flock
// on it; the last one to let go removes the name, so a later creator starts from zeroes.
// Creation and removal are serialised by a guard file in the user's private directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/guarded.h"
#include "platform/user_files.h"
#include "zuk_cvt.h"
#include "zuk_platform.h"

namespace zuk::platform {

namespace {

constexpr uintptr_t kSegmentAddress = 0x09000000;
constexpr uint64_t kMaxSegment = uint64_t{1} << 30;
// The view always reaches the two slots that describe the mapping.
constexpr uint64_t kMinSegment = (CVT_SLOT_SEG_MAPPING + 1) * sizeof(uint64_t);

// ZUK_SEGMENT_TAG (letters and digits) keeps independent process groups of one user apart,
// for example test programs that run side by side.
std::string segmentName() {
  std::string name = "/zuk-CTABLE-" + std::to_string(static_cast<unsigned long long>(geteuid()));
  const char* tag = std::getenv("ZUK_SEGMENT_TAG");
  if (tag != nullptr && *tag != '\0' && std::strlen(tag) <= 32) {
    bool plain = true;
    for (const char* p = tag; *p; ++p) plain = plain && std::isalnum(static_cast<unsigned char>(*p));
    if (plain) name += std::string("-") + tag;
  }
  return name;
}

// Holds the per-user guard file locked for the life of the object.
class SegmentGuard {
 public:
  SegmentGuard() {
    int dir = openUserRuntimeDirectory();
    if (dir < 0) return;
    fd_ = openat(dir, "CTABLE.segment.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(dir);
    if (fd_ >= 0 && (!privateToUser(fd_) || flock(fd_, LOCK_EX) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~SegmentGuard() {
    if (fd_ >= 0) close(fd_);  // closing drops the flock
  }
  SegmentGuard(const SegmentGuard&) = delete;
  SegmentGuard& operator=(const SegmentGuard&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Mapping {
  int fd;
  uint64_t size;
};

// The views this process mapped. The handles the view's slots hold are written for the
// segment's users, but a free trusts only this record: another process may have written its
// own handles into the shared slots.
std::mutex g_mutex;
std::map<uintptr_t, Mapping> g_views;

void* mapSegment(uint64_t size) {
  if (size == 0 || size > kMaxSegment) return nullptr;
  SegmentGuard guard;
  if (!guard.held()) return nullptr;
  const std::string name = segmentName();
  bool created = true;
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = shm_open(name.c_str(), O_RDWR, 0);
  }
  if (fd < 0) return nullptr;
  auto fail = [&]() -> void* {
    if (created) shm_unlink(name.c_str());
    close(fd);
    return nullptr;
  };
  struct stat st;
  if (!privateToUser(fd) || fstat(fd, &st) != 0) {
    close(fd);  // never removes a name this user does not own
    return nullptr;
  }
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t want = size < kMinSegment ? kMinSegment : size;
  uint64_t existing = static_cast<uint64_t>(st.st_size);
  uint64_t length = ((want > existing ? want : existing) + page - 1) / page * page;
  if (length > existing && ftruncate(fd, static_cast<off_t>(length)) != 0) return fail();
  void* view = mmap(reinterpret_cast<void*>(kSegmentAddress), length, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
  if (view == MAP_FAILED) return fail();
  if (reinterpret_cast<uintptr_t>(view) != kSegmentAddress) {  // a kernel without NOREPLACE
    munmap(view, length);
    return fail();
  }
  if (flock(fd, LOCK_SH) != 0) {
    munmap(view, length);
    return fail();
  }
  {
    std::lock_guard lock(g_mutex);
    g_views[kSegmentAddress] = Mapping{fd, length};
  }
  auto* slots = static_cast<uint64_t*>(view);
  slots[CVT_SLOT_SEG_FILE] = ~uint64_t{0};  // backed by memory, not by a file of the caller
  slots[CVT_SLOT_SEG_MAPPING] = static_cast<uint64_t>(fd);
  return view;
}

bool unmapSegment(void* view) {
  Mapping m;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_views.find(reinterpret_cast<uintptr_t>(view));
    if (it == g_views.end()) return false;
    m = it->second;
    g_views.erase(it);
  }
  SegmentGuard guard;
  munmap(view, m.size);
  flock(m.fd, LOCK_UN);
  // Without the guard nobody can be told apart; the name then stays for the next user.
  if (guard.held() && flock(m.fd, LOCK_EX | LOCK_NB) == 0) shm_unlink(segmentName().c_str());
  close(m.fd);
  return true;
}

}  // namespace

}  // namespace zuk::platform

using namespace zuk::platform;

extern "C" {

ZUK_API void* fpAllocNamedSegment(void* notNull, uint64_t size) {
  if (notNull == nullptr) return nullptr;
  return guarded<void*>(nullptr, [&] { return mapSegment(size); });
}

ZUK_API int fpFreeNamedSegment(void* view) {
  if (view == nullptr) return 0;
  return guarded(0, [&] { return unmapSegment(view) ? 1 : 0; });
}

}  // extern "C"
