// The server's secrets on disk: the users file (one "USER:HASH" line per user, the hash a
// salted crypt(3) hash, never the password) and the sign-on key file (the 8-character key the
// driver and the server share). Both files must be private to their owner (mode 0600).
#ifndef ZUKDATASRV_CREDENTIALS_H
#define ZUKDATASRV_CREDENTIALS_H

#include <string>

namespace zds {

// The whole content of a file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

// Checks that path is a regular file owned by this user with no group or other permission
// bits; the reason otherwise.
bool PrivateFile(const std::string& path, std::string& why);

// Reads the sign-on key (1 to 8 characters, the first line of the file).
bool ReadSignonKey(const std::string& path, std::string& key, std::string& why);

enum class SignOn { Accepted, UnknownUser, Mismatch, FileError };

// Checks a user's password against the users file (read afresh, so that users added while
// the server runs are known at once).
SignOn CheckPassword(const std::string& usersPath, const std::string& user,
                     const std::string& password);

// Stores the user with a new salted hash of the password (yescrypt, else SHA-512), replacing
// an earlier entry of the user; the file is written whole to a temporary file and renamed,
// and has mode 0600. False with the reason.
bool AddUser(const std::string& usersPath, const std::string& user, const std::string& password,
             std::string& why);

// Constraints on names and passwords that the connect record can carry.
constexpr size_t kMaxUser = 32;
constexpr size_t kMaxPassword = 32;

}  // namespace zds

#endif
