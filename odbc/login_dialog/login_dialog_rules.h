// The login dialog without a toolkit: its controls and texts, what it shows when it opens, what
// OK makes of the typed texts, and the byte protocol between the driver and the dialog helper
// program (length-prefixed fields on the helper's stdin and stdout). Shared by the driver and
// the helper, so it depends on nothing but the C++ library and POSIX.
#ifndef ZUK_ODBC_LOGIN_DIALOG_RULES_H
#define ZUK_ODBC_LOGIN_DIALOG_RULES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuk::odbc {

// A byte string that wipes its storage whenever it lets go of it (assignment, clearing,
// destruction), so that a password leaves no copy behind in freed memory.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { Assign(text); }
  SecretText(const SecretText& other) { Assign(other.View()); }
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { Clear(); }

  void Assign(std::string_view text);
  // Appends, moving the old bytes into a larger block and wiping the old block.
  void Append(std::string_view text);
  void Clear();
  std::string_view View() const { return {data_ == nullptr ? "" : data_, size_}; }
  const char* Data() const { return data_ == nullptr ? "" : data_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

 private:
  void Reserve(size_t capacity);
  char* data_ = nullptr;  // always NUL-terminated when not null
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Wipes bytes in a way the compiler does not drop.
void WipeBytes(void* address, size_t length);

// Control ids, resource number and texts of the dialog (English).
inline constexpr int kLoginDialogResource = 101;
inline constexpr int kLoginOkId = 1;
inline constexpr int kLoginCancelId = 2;
inline constexpr int kLoginUserIdId = 1002;
inline constexpr int kLoginPasswordId = 1003;
inline constexpr int kLoginDataSourceId = 1004;
inline constexpr char kLoginCaption[] = "Data Source Connection Information";
inline constexpr char kLoginDataSourceGroup[] = "Selected Data Source";
inline constexpr char kLoginAuthorizationGroup[] = "Authorization";
inline constexpr char kLoginUserIdLabel[] = "User ID:";
inline constexpr char kLoginPasswordLabel[] = "Password:";
inline constexpr char kLoginOkText[] = "OK";
inline constexpr char kLoginCancelText[] = "Cancel";
// Each edit holds at most 31 characters.
inline constexpr size_t kLoginFieldMaxChars = 31;

// The three values the dialog is about. An empty text means "not known".
struct LoginDialogValues {
  std::string dataSource;
  std::string userId;
  SecretText password;
};

// What the dialog shows when it opens.
struct LoginDialogView {
  LoginDialogValues texts;      // each clipped to the field's limit
  bool dataSourceEnabled = true;  // false when the data-source name is already known
};

// A field's text as the edit holds it: cut at a NUL and after 31 characters (a UTF-8 sequence
// counts as one character, any other byte as one of its own; nothing is cut inside a sequence).
std::string_view ClipLoginField(std::string_view text);

LoginDialogView OpenLoginDialog(const LoginDialogValues& known);
// OK: the data-source name is taken from its field only when none was known and the field is
// not empty; the user id and the password become their fields' texts (empty when empty).
LoginDialogValues AcceptLoginDialog(const LoginDialogValues& known, const LoginDialogValues& typed);

// The bytes a field hands back when OK is pressed: the text the driver sent when the user left
// the field as it was shown (so bytes the toolkit could not show survive unchanged), otherwise
// what the field holds now. shown is the sent text as the field displayed it.
std::string_view FieldResult(std::string_view sent, std::string_view shown, std::string_view now);

// Display: the dialog can show when the environment names an X or Wayland display, or a Qt
// platform plugin (the offscreen one of the tests).
bool LoginDisplayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform);

// Exit codes of the helper program.
inline constexpr int kHelperOk = 0;
inline constexpr int kHelperCancel = 1;
inline constexpr int kHelperCannotShow = 2;
inline constexpr int kHelperBadRequest = 3;

// The pipe protocol. Request (driver to helper): "ZLDQ", version byte 1, then the data-source
// name, the user id and the password, each a 32-bit big-endian length and its bytes. Reply
// (helper to driver): "ZLDA", version byte 1, a result byte (1 OK, 0 Cancel) and, for OK, the
// three fields' texts in the same form. A field holds at most kLoginWireFieldMax bytes.
inline constexpr size_t kLoginWireFieldMax = kLoginFieldMaxChars * 4;
inline constexpr size_t kLoginWireMax = 6 + 3 * (4 + kLoginWireFieldMax);

SecretText EncodeLoginRequest(const LoginDialogValues& values);
// False for anything but one whole, well-formed request.
bool DecodeLoginRequest(std::string_view bytes, LoginDialogValues& values);
SecretText EncodeLoginReply(bool ok, const LoginDialogValues& values);
// False for anything but one whole, well-formed reply; values are set only for OK.
bool DecodeLoginReply(std::string_view bytes, bool& ok, LoginDialogValues& values);

// Reads a descriptor to its end into message. Bytes past the largest message are read and
// dropped, so the writer never blocks on a full pipe; false then, or on a read error.
bool ReadLoginMessage(int fd, SecretText& message);

}  // namespace zuk::odbc

#endif
