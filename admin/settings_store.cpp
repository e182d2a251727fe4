// The registry store. Administrator rights are the registry file's permissions: the key opens
// for writing only when this user may write both the file and the directory that holds it (an
// update writes a temporary file beside the file and renames it over the file, so a read-only
// file in a writable directory would otherwise be replaced).
#include "admin/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/registry/registry.h"

namespace zuk::admin {

namespace {

constexpr size_t kLongestValue = 511;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string DirectoryOf(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// The errno that a failed update reports; failures that are not the system's get one that
// says what kind of failure it was.
int ErrorOf(const registry::Result& r) {
  if (r.ok()) return 0;
  if (r.error != 0) return r.error;
  return r.code == registry::Code::kBadFile ? EILSEQ : r.code == registry::Code::kInvalid ? EINVAL : EIO;
}

}  // namespace

RegistryStore::RegistryStore(std::string file) : file_(std::move(file)) {
  registry::Document doc;
  if (!registry::Load(file_, &doc).ok() || !doc.HasKey(registry::kClientKey)) return;
  found_ = true;
  for (const registry::Value& v : doc.Values(registry::kClientKey)) {
    std::optional<std::string> text;
    if ((v.type == registry::kRegSz || v.type == registry::kRegExpandSz) && !v.text.empty() &&
        v.text.size() <= kLongestValue) {
      text = v.text;
    }
    values_[Upper(v.name)] = text;
  }
}

std::string RegistryStore::KeyPath() const { return registry::kClientKey; }

std::optional<std::string> RegistryStore::Read(const std::string& name) const {
  auto it = values_.find(Upper(name));
  return it == values_.end() ? std::nullopt : it->second;
}

int RegistryStore::OpenForWriting() {
  if (::faccessat(AT_FDCWD, DirectoryOf(file_).c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  if (::faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return errno;
  return 0;
}

int RegistryStore::Write(const std::string& name, const std::string& text) {
  return ErrorOf(registry::SetValue(file_, registry::kClientKey, registry::Value::Sz(name, text)));
}

}  // namespace zuk::admin
