// The users and key files of a scratch directory, and the network client of the integration
// tests.
#include "server_process.h"

#include "credentials.h"
#include "zuk_msgapi.h"
#include "zuk_tcmodule.h"

namespace dlg {

// A failed ASSERT_TRUE returns from this helper only: the key file is then not written, while the
// calling test records the failure and runs on unless it checks for it.
void WriteServerFiles(const ScratchDir& dir) {
  std::string why;
  ASSERT_TRUE(zds::AddUser(dir.file("users"), "alice", "wonder1and", why)) << why;
  WritePrivate(dir.file("key"), "KRD58364\n");
}

NetClient::~NetClient() {
  Close();
}

bool NetClient::Open(uint16_t port) {
  StatusBlock st;
  EnsureControlTable();
  uint64_t options = ZUK_VCOPT_CLIENT, sessions = 1;
  if (!VCReg(&st, &service_, "TCP/127.0.0.1/0", &options, &sessions, "CTABLE")) return false;
  const std::string target = "TCP/127.0.0.1/" + std::to_string(port);
  uint64_t size = 0x10000, openOptions = 0;
  // A failed open leaves the service registered, so Close has to deregister it even when open_ is
  // false.
  open_ = VCOpen(&st, &service_, &session_, target.c_str(), &size, &openOptions) == 1;
  return open_;
}

bool NetClient::Send(const Bytes& message) {
  StatusBlock st;
  uint64_t length = message.size();
  return VMMsgPut(&st, &service_, &session_, &length, message.data(), 0) == 1;
}

std::optional<Bytes> NetClient::Receive(uint32_t waitMs, uint64_t* kindOut) {
  StatusBlock st;
  MSG1* m = nullptr;
  uint64_t bufferLength = 0, length = 0, kind = 0;
  // The call gets the address of this method's own copy of waitMs, so the caller's value cannot
  // change.
  const int rc = VMGet(&st, &service_, &session_, &bufferLength, &m, &length, &kind, &waitMs, 0);
  if (kindOut != nullptr) *kindOut = kind;
  std::optional<Bytes> out;
  if (rc == 1 && kind == ZUK_EV_DATA && m != nullptr) {
    // The bytes are copied out before VMFree, since m must not be read after it.
    Bytes b(reinterpret_cast<const uint8_t*>(m), reinterpret_cast<const uint8_t*>(m) + length);
    VMEncode(&st, b.data(), VMK_MSG1);
    out = std::move(b);
  }
  if (m != nullptr) VMFree(&st, m);
  return out;
}

void NetClient::Close() {
  StatusBlock st;
  // The session goes before the service it was opened under. Clearing open_ and service_ lets the
  // destructor call Close again after an explicit one.
  if (open_) VCClose(&st, &service_, &session_);
  open_ = false;
  if (service_ != 0) VCDeReg(&st, &service_);
  service_ = 0;
}

}  // namespace dlg
