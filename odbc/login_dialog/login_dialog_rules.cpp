// The login dialog's rules and the driver-helper byte protocol, free of any toolkit: the driver
// applies them to what the helper reports, and the helper uses them to fill its widgets.
#include "odbc/login_dialog/login_dialog_rules.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuk::odbc {

// Turns login values into the bytes exchanged with the dialog helper and back, and keeps the
// password in storage that is wiped before it is freed. Texts are clipped when the view is built,
// when typed values are accepted and again when a field is encoded, so an encoded message stays
// within kLoginWireMax. The encoders append to a SecretText; the receiving side collects a message
// with ReadLoginMessage, then passes its bytes to a decoder, which walks them with FieldReader and
// rejects missing or surplus bytes.
void WipeBytes(void* address, size_t length) {
  if (address != nullptr && length != 0) explicit_bzero(address, length);
}

// Takes over the block and empties the source, so the source's destructor neither wipes nor frees
// bytes now owned here.
SecretText::SecretText(SecretText&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) Assign(other.View());
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // The old block is wiped and freed first, because its pointer is overwritten next.
    Clear();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

// Never shrinks, and allocates even for capacity 0 when there is no block yet. The extra byte
// holds the NUL, which is why wipes cover capacity_ + 1.
void SecretText::Reserve(size_t capacity) {
  if (data_ != nullptr && capacity <= capacity_) return;
  char* block = new char[capacity + 1];
  if (size_ != 0) std::memcpy(block, data_, size_);
  block[size_] = '\0';
  if (data_ != nullptr) {
    WipeBytes(data_, capacity_ + 1);
    delete[] data_;
  }
  data_ = block;
  capacity_ = capacity;
}

void SecretText::Assign(std::string_view text) {
  // The text may lie inside this block: copy it into a fresh one before letting go.
  SecretText fresh;
  fresh.Reserve(text.size());
  if (!text.empty()) std::memcpy(fresh.data_, text.data(), text.size());
  fresh.size_ = text.size();
  fresh.data_[fresh.size_] = '\0';
  *this = std::move(fresh);
}

void SecretText::Append(std::string_view text) {
  if (text.empty()) return;
  // A text inside this block would dangle once Reserve frees the block, so it is appended from a
  // copy.
  if (data_ != nullptr && text.data() >= data_ && text.data() < data_ + capacity_ + 1) {
    SecretText copy(text);
    Append(copy.View());
    return;
  }
  if (data_ == nullptr || size_ + text.size() > capacity_) {
    // Doubles unless more is needed: after a 4-byte magic the capacity is 4, the version byte
    // raises it to 8, and a 4-byte length then to 16.
    size_t grown = capacity_ * 2;
    Reserve(grown > size_ + text.size() ? grown : size_ + text.size());
  }
  std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
  data_[size_] = '\0';
}

void SecretText::Clear() {
  if (data_ != nullptr) {
    WipeBytes(data_, capacity_ + 1);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

namespace {

// The length of the character that starts at text[i]: a whole UTF-8 sequence, else one byte.
size_t CharacterLength(std::string_view text, size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  size_t length = lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A lead byte of 0xF8 or above, or a sequence running past the end, counts as a single byte. So
  // does one with a wrong continuation byte, so the caller always advances and never passes the
  // end.
  if (lead >= 0xF8 || length == 1 || i + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

// The result is a view into text, so it lives no longer than the caller's bytes. At most 31
// characters of up to 4 bytes remain, 124 bytes in all, which equals kLoginWireFieldMax.
std::string_view ClipLoginField(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  size_t at = 0;
  for (size_t chars = 0; chars < kLoginFieldMaxChars && at < text.size(); ++chars) {
    at += CharacterLength(text, at);
  }
  return text.substr(0, at);
}

LoginDialogView OpenLoginDialog(const LoginDialogValues& known) {
  LoginDialogView view;
  view.texts.dataSource = ClipLoginField(known.dataSource);
  view.texts.userId = ClipLoginField(known.userId);
  view.texts.password.Assign(ClipLoginField(known.password.View()));
  view.dataSourceEnabled = known.dataSource.empty();
  return view;
}

// A known data-source name is returned whole, not in the clipped form the dialog showed; the typed
// one is then ignored.
LoginDialogValues AcceptLoginDialog(const LoginDialogValues& known, const LoginDialogValues& typed) {
  LoginDialogValues result;
  std::string_view typedName = ClipLoginField(typed.dataSource);
  result.dataSource = !known.dataSource.empty() ? known.dataSource : std::string(typedName);
  result.userId = ClipLoginField(typed.userId);
  result.password.Assign(ClipLoginField(typed.password.View()));
  return result;
}

std::string_view FieldResult(std::string_view sent, std::string_view shown, std::string_view now) {
  return now == shown ? sent : now;
}

bool LoginDisplayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform) {
  auto set = [](const char* value) { return value != nullptr && value[0] != '\0'; };
  return set(display) || set(waylandDisplay) || set(qpaPlatform);
}

namespace {

constexpr std::string_view kRequestMagic = "ZLDQ";
constexpr std::string_view kReplyMagic = "ZLDA";
constexpr char kVersion = 1;

void PutField(SecretText& out, std::string_view field) {
  field = ClipLoginField(field);
  const auto n = static_cast<uint32_t>(field.size());
  // Most significant byte first: a 124-byte field is preceded by 0, 0, 0, 124.
  const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
  out.Append({length, 4});
  out.Append(field);
}

void PutFields(SecretText& out, const LoginDialogValues& values) {
  PutField(out, values.dataSource);
  PutField(out, values.userId);
  PutField(out, values.password.View());
}

// Reads the bytes after a header: the three fields and nothing more.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}
  bool Header(std::string_view magic) {
    if (bytes_.size() < magic.size() + 1 || bytes_.substr(0, magic.size()) != magic ||
        bytes_[magic.size()] != kVersion)
      return false;
    at_ = magic.size() + 1;
    return true;
  }
  bool Byte(uint8_t& value) {
    if (at_ >= bytes_.size()) return false;
    value = static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  bool Field(std::string_view& field) {
    if (bytes_.size() - at_ < 4) return false;
    uint64_t n = 0;
    for (int k = 0; k < 4; ++k) n = n << 8 | static_cast<uint8_t>(bytes_[at_ + k]);
    at_ += 4;
    // The length is compared with what remains rather than added to at_, so a huge value cannot
    // wrap around.
    if (n > kLoginWireFieldMax || n > bytes_.size() - at_) return false;
    field = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool Fields(LoginDialogValues& values) {
    std::string_view name, user, password;
    // All three fields must parse and end exactly at the last byte before values is touched.
    if (!Field(name) || !Field(user) || !Field(password) || at_ != bytes_.size()) return false;
    values.dataSource = name;
    values.userId = user;
    values.password.Assign(password);
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace

SecretText EncodeLoginRequest(const LoginDialogValues& values) {
  SecretText out;
  out.Append(kRequestMagic);
  out.Append({&kVersion, 1});
  PutFields(out, values);
  return out;
}

bool DecodeLoginRequest(std::string_view bytes, LoginDialogValues& values) {
  FieldReader reader(bytes);
  return reader.Header(kRequestMagic) && reader.Fields(values);
}

SecretText EncodeLoginReply(bool ok, const LoginDialogValues& values) {
  SecretText out;
  out.Append(kReplyMagic);
  out.Append({&kVersion, 1});
  const char result = ok ? 1 : 0;
  out.Append({&result, 1});
  if (ok) PutFields(out, values);
  return out;
}

bool DecodeLoginReply(std::string_view bytes, bool& ok, LoginDialogValues& values) {
  FieldReader reader(bytes);
  uint8_t result = 0;
  if (!reader.Header(kReplyMagic) || !reader.Byte(result) || result > 1) return false;
  if (result == 0) {
    // A cancel reply is exactly 6 bytes: magic, version and result.
    if (!reader.AtEnd()) return false;
    ok = false;
    return true;
  }
  // Decoding into a local leaves ok and values unchanged when the fields are malformed.
  LoginDialogValues decoded;
  if (!reader.Fields(decoded)) return false;
  ok = true;
  values = std::move(decoded);
  return true;
}

bool ReadLoginMessage(int fd, SecretText& message) {
  char chunk[512];
  bool fits = true;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) fits = false;
      break;
    }
    // Once a chunk does not fit, fits stays false and later chunks are only drained. Bytes already
    // in message count towards the limit of 390.
    if (message.Size() + static_cast<size_t>(n) > kLoginWireMax) fits = false;
    if (fits) message.Append({chunk, static_cast<size_t>(n)});
  }
  // The chunk may have held the password.
  WipeBytes(chunk, sizeof chunk);
  return fits;
}

}  // namespace zuk::odbc
