// The registry file on disk: a snapshot read, and the atomic rewrite. A writer takes an
// exclusive flock on the file itself and checks that the path still names the inode it
// locked (a writer before it may have renamed a new file into place), reads and changes the
// document, writes it to a temporary file beside it, syncs it, renames it over the file and
// syncs the directory. A writer killed at any point leaves the old file whole; the temporary
// files of killed writers are removed by the next writer that holds the lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/registry/registry.h"

namespace zuk::registry {

namespace {

constexpr off_t kMaxFileSize = 64 << 20;

Result ioError(const std::string& what, const std::string& file, int err) {
  return Result::Error(Code::kIo, what + " " + file + ": " + std::strerror(err), err);
}

// A descriptor that closes itself.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result readAll(int fd, const std::string& file, std::string* out) {
  struct stat sb;
  if (::fstat(fd, &sb) != 0) return ioError("cannot read", file, errno);
  if (!S_ISREG(sb.st_mode)) return Result::Error(Code::kBadFile, file + ": not a regular file");
  if (sb.st_size > kMaxFileSize) return Result::Error(Code::kBadFile, file + ": larger than 64 MiB");
  out->clear();
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ioError("cannot read", file, errno);
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
    at += n;
    if (static_cast<off_t>(out->size()) > kMaxFileSize)
      return Result::Error(Code::kBadFile, file + ": larger than 64 MiB");
  }
  return Result::Ok();
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void splitPath(const std::string& file, std::string* dir, std::string* base) {
  size_t slash = file.rfind('/');
  *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  *base = slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string tempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

// Under the lock no other writer is between creating its temporary file and renaming it, so
// every temporary file left in the directory belongs to a writer that died.
void removeStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::string prefix = tempPrefix(base);
  while (const struct dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
        std::strlen(e->d_name) == prefix.size() + 6)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Opens (creating with mode 0600 when missing) and exclusively locks the file that the path
// names at the time the lock is held.
Result lockFile(const std::string& file, Fd* out, bool* created) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    *created = false;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      *created = fd >= 0;
    }
    if (fd < 0) return ioError("cannot open", file, errno);
    Fd held(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return ioError("cannot lock", file, errno);
    }
    struct stat mine, now;
    if (::fstat(fd, &mine) != 0) return ioError("cannot read", file, errno);
    if (::stat(file.c_str(), &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) {
      if (*created) ::fchmod(fd, 0600);
      out->fd = held.fd;
      held.fd = -1;
      return Result::Ok();
    }
  }
  return Result::Error(Code::kIo, "cannot lock " + file + ": it keeps being replaced", EAGAIN);
}

Result writeReplacement(const std::string& file, int lockedFd, const std::string& text) {
  std::string dir, base;
  splitPath(file, &dir, &base);
  removeStaleTemporaries(dir, base);
  std::string tmp = dir + "/" + tempPrefix(base) + "XXXXXX";
  Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
  if (out.fd < 0) return ioError("cannot create a temporary file beside", file, errno);
  struct stat sb;
  int err = 0;
  errno = 0;
  if (::fstat(lockedFd, &sb) != 0) {
    err = errno;
  } else {
    if (::fchown(out.fd, sb.st_uid, sb.st_gid) != 0) {
      // Only the owner's own group or root can give the file away; the mode still holds.
    }
    if (::fchmod(out.fd, sb.st_mode & 07777) != 0 || !writeAll(out.fd, text) || ::fsync(out.fd) != 0)
      err = errno != 0 ? errno : EIO;
  }
  if (err == 0 && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return ioError("cannot write", file, err);
  }
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
  return Result::Ok();
}

}  // namespace

std::string RegistryPath() {
  const char* env = std::getenv("ZUK_REGISTRY");
  return env != nullptr && env[0] != '\0' ? env : kDefaultPath;
}

Result Load(const std::string& file, Document* out) {
  *out = Document();
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ENOENT) return Result::Ok();
    return ioError("cannot open", file, errno);
  }
  std::string text;
  Result r = readAll(fd.fd, file, &text);
  if (!r.ok()) return r;
  return Document::Parse(text, file, out);
}

Result Update(const std::string& file, const std::function<Result(Document&)>& change) {
  if (file.empty()) return Result::Error(Code::kInvalid, "no registry file named");
  Fd locked;
  bool created = false;
  Result r = lockFile(file, &locked, &created);
  if (!r.ok()) return r;
  std::string text;
  Document doc;
  r = readAll(locked.fd, file, &text);
  if (r.ok()) r = Document::Parse(text, file, &doc);
  if (r.ok()) r = change(doc);
  if (r.ok()) return writeReplacement(file, locked.fd, doc.Serialize());
  // A file this call created for its lock goes again when nothing was written into it.
  if (created) ::unlink(file.c_str());
  return r;
}

Result SetValue(const std::string& file, std::string_view key, const Value& value) {
  return Update(file, [&](Document& d) { return d.SetValue(key, value); });
}

Result DeleteValue(const std::string& file, std::string_view key, std::string_view name) {
  return Update(file, [&](Document& d) { return d.DeleteValue(key, name); });
}

Result CreateKey(const std::string& file, std::string_view key) {
  return Update(file, [&](Document& d) { return d.CreateKey(key); });
}

Result DeleteKey(const std::string& file, std::string_view key) {
  return Update(file, [&](Document& d) { return d.DeleteKey(key); });
}

}  // namespace zuk::registry
