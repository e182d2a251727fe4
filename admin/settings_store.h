// The client settings key as the pages see it: read once when the sheet is built, written one
// value at a time. The registry store is the real one; tests put their own in its place to
// make a chosen write fail.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zuk::admin {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The key's path as messages name it.
  virtual std::string KeyPath() const = 0;
  // Whether the key could be opened for reading when the store was made.
  virtual bool KeyFound() const = 0;
  // A value that is present, a text and not empty (at most 511 bytes; a longer one counts as
  // unreadable, as it would not fit the 512 bytes it is read into).
  virtual std::optional<std::string> Read(const std::string& name) const = 0;
  // Opens the key for writing: 0, or the errno that says why it cannot be written.
  virtual int OpenForWriting() = 0;
  // Writes one text value as one atomic update: 0, or the errno of the failure.
  virtual int Write(const std::string& name, const std::string& text) = 0;
};

// The client key of the registry file (ZUK_REGISTRY, else the default file).
class RegistryStore : public SettingsStore {
 public:
  explicit RegistryStore(std::string file);
  std::string KeyPath() const override;
  bool KeyFound() const override { return found_; }
  std::optional<std::string> Read(const std::string& name) const override;
  int OpenForWriting() override;
  int Write(const std::string& name, const std::string& text) override;

 private:
  std::string file_;
  bool found_ = false;
  std::map<std::string, std::optional<std::string>> values_;  // names in upper case
};

}  // namespace zuk::admin
