// Hashing and checking with libxcrypt's reentrant calls (crypt_gensalt_rn, crypt_rn). A
// comparison goes over every byte whatever the first difference, and the buffers that held a
// password or a hash computed from it are wiped after use.
#include "credentials.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "zuk_cipher.h"

namespace zds {

namespace {

// The differences are collected in diff instead of ending the loop, and unequal lengths set it
// from the start, so a hash that is only a prefix of the other does not match.
bool sameBytes(const std::string& a, const char* b) {
  const size_t nb = std::strlen(b);
  unsigned diff = static_cast<unsigned>(a.size() ^ nb);
  for (size_t i = 0; i < a.size() && i < nb; ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// The hash of the user's line, or false when the user has none.
bool hashOf(const std::string& content, const std::string& user, std::string& hash) {
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    // Lines that end in CR LF would otherwise leave the CR in the hash, and no password would
    // match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    // The whole name before the first colon must match, so user AB does not find the line of ABC.
    // The first matching line wins.
    if (colon == std::string::npos || line.compare(0, colon, user) != 0 || colon != user.size())
      continue;
    hash = line.substr(colon + 1);
    return true;
  }
  return false;
}

}  // namespace

// An empty file counts as read and gives an empty string.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

bool PrivateFile(const std::string& path, std::string& why) {
  struct stat st;
  // stat follows symbolic links, so the checks apply to the file a link points to.
  if (stat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + ": not a regular file";
    return false;
  }
  if (st.st_uid != geteuid()) {
    why = path + ": not owned by this user";
    return false;
  }
  // Only the group and other bits count: 0640 leaves 040 and is refused, 0400 passes.
  if ((st.st_mode & 077) != 0) {
    why = path + ": readable or writable by others (mode must be 0600)";
    return false;
  }
  return true;
}

// The file's owner and mode are checked before its content is read. On failure key is never left
// holding a rejected value.
bool ReadSignonKey(const std::string& path, std::string& key, std::string& why) {
  if (!PrivateFile(path, why)) return false;
  std::string content;
  if (!ReadWholeFile(path, content)) {
    why = path + ": cannot be read";
    return false;
  }
  // Without a line end the whole content is the key. Blanks are kept and count towards the 8
  // characters.
  key = content.substr(0, content.find_first_of("\r\n"));
  ZukWipe(content.data(), content.size());
  if (key.empty() || key.size() > 8) {
    why = path + ": the sign-on key must have 1 to 8 characters";
    ZukWipe(key.data(), key.size());
    key.clear();
    return false;
  }
  return true;
}

SignOn CheckPassword(const std::string& usersPath, const std::string& user,
                     const std::string& password) {
  std::string content, hash;
  if (!ReadWholeFile(usersPath, content)) return SignOn::FileError;
  // A line with nothing after the colon is treated like a missing user and never reaches the
  // hashing.
  if (user.empty() || !hashOf(content, user, hash) || hash.empty()) return SignOn::UnknownUser;
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  // The stored hash serves as the setting: crypt_rn takes the method and salt from it, so the
  // right password yields the same string again.
  const char* result = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
  // result points into data, so the comparison has to come before the wipe. A null or a string
  // beginning with '*' means that hashing failed.
  const bool ok = result != nullptr && result[0] != '*' && sameBytes(hash, result);
  ZukWipe(&data, sizeof data);
  return ok ? SignOn::Accepted : SignOn::Mismatch;
}

bool AddUser(const std::string& usersPath, const std::string& user, const std::string& password,
             std::string& why) {
  // A colon would end the name early in the users file, and a CR or LF would break its line.
  if (user.empty() || user.size() > kMaxUser ||
      user.find_first_of(":\r\n") != std::string::npos) {
    why = "the user name must have 1 to 32 characters and no ':'";
    return false;
  }
  if (password.empty() || password.size() > kMaxPassword) {
    why = "the password must have 1 to 32 characters";
    return false;
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // The null pointer makes libxcrypt draw the random bytes itself, and the count of 0 selects the
  // method's default cost.
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr &&
      crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr) {
    why = "no salt could be made";
    return false;
  }
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* hashed = crypt_rn(password.c_str(), salt, &data, sizeof data);
  if (hashed == nullptr || hashed[0] == '*') {
    ZukWipe(&data, sizeof data);
    why = "the password could not be hashed";
    return false;
  }
  // The hash lies inside data, so it is copied into the entry before data is wiped.
  const std::string entry = user + ":" + hashed + "\n";
  ZukWipe(&data, sizeof data);

  std::string content, kept;
  // When the file cannot be read the list starts empty, which is how the first user creates it.
  if (ReadWholeFile(usersPath, content)) {
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
      const size_t colon = line.find(':');
      // Every earlier line of this user is dropped. The other lines keep their order and the new
      // entry goes last.
      if (colon == user.size() && line.compare(0, colon, user) == 0) continue;
      if (!line.empty()) kept += line + "\n";
    }
  }
  kept += entry;
  // The temporary file lies in the same directory because rename cannot cross file systems.
  const std::string tmp = usersPath + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = tmp + ": " + std::strerror(errno);
    return false;
  }
  // The mode given to open applies only to a file it creates, so a leftover temporary file gets
  // its mode here.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < kept.size()) {
    // write may take fewer bytes than asked, so the loop goes on from done.
    const ssize_t n = ::write(fd, kept.data() + done, kept.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name on incomplete
  // content.
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that the descriptor is released even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  // rename replaces the file in one step, so a CheckPassword running meanwhile opens either the
  // old file or the new one, never a half-written one.
  if (!ok || ::rename(tmp.c_str(), usersPath.c_str()) != 0) {
    why = usersPath + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace zds
