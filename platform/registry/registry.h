// The settings store: one text file in the "Windows Registry Editor Version 5.00" format
// that the services library reads and the settings utility zukadmin writes. Key paths are
// backslash-separated ("HKEY_LOCAL_MACHINE\SOFTWARE\...") and, like value names, compare
// without regard to letter case. Reads take a snapshot of the whole file; every write is one
// atomic rewrite under an exclusive flock that keeps all the keys, values and comments it
// does not change, and the file's mode (a new file gets 0600: values may hold passwords).
// This library links against nothing of the system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zuk::registry {

// The client settings key of the driver, the library and zukadmin.
inline constexpr const char* kClientKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client";
inline constexpr const char* kDefaultPath = "/etc/zuk/registry.reg";
inline constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

// The file that ZUK_REGISTRY names, else kDefaultPath.
std::string RegistryPath();

enum class Code {
  kOk,
  kNotFound,  // no such key or value
  kBadFile,   // the file is not a registry file (the message names the line)
  kIo,        // the file could not be read or written (the message has the system's reason)
  kInvalid,   // a path, name or value that cannot be stored
};

struct Result {
  Code code = Code::kOk;
  std::string message;
  int error = 0;  // kIo: the errno of the failed call (0 when no call failed)

  bool ok() const { return code == Code::kOk; }
  static Result Ok() { return {}; }
  static Result Error(Code c, std::string m, int err = 0) { return {c, std::move(m), err}; }
};

// Value types, numbered as the format's hex(n) numbers them.
enum ValueType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

struct Value {
  std::string name;                  // empty: the key's default value ("@")
  uint32_t type = kRegSz;
  std::string text;                  // kRegSz and kRegExpandSz (UTF-8)
  std::vector<std::string> strings;  // kRegMultiSz
  uint32_t dword = 0;                // kRegDword
  std::vector<uint8_t> bytes;        // kRegBinary and every other type

  static Value Sz(std::string name, std::string text);
  static Value ExpandSz(std::string name, std::string text);
  static Value MultiSz(std::string name, std::vector<std::string> strings);
  static Value Dword(std::string name, uint32_t v);
  static Value Binary(std::string name, std::vector<uint8_t> bytes, uint32_t type = kRegBinary);

  // The size of the data as the registry counts it: strings with their terminating NULs.
  uint64_t DataSize() const;
  bool operator==(const Value& o) const;
};

// The registry as one file holds it, with the lines it was read from, so that a rewrite
// leaves everything it does not change as it was written.
class Document {
 public:
  // Reads the text of a file; sourceName names the file in error messages. Blank text is an
  // empty registry.
  static Result Parse(std::string_view text, const std::string& sourceName, Document* out);
  std::string Serialize() const;

  bool HasKey(std::string_view path) const;  // also a key that only its subkeys imply
  // The names of the key's immediate subkeys, in the order in which they first appear.
  std::vector<std::string> SubKeys(std::string_view path) const;
  // The key's values in file order; empty when the key has none or does not exist.
  std::vector<Value> Values(std::string_view path) const;
  // The value, or null.
  const Value* Find(std::string_view path, std::string_view name) const;

  Result CreateKey(std::string_view path);
  Result SetValue(std::string_view path, const Value& value);  // creates the key when missing
  Result DeleteValue(std::string_view path, std::string_view name);  // kNotFound when absent
  Result DeleteKey(std::string_view path);  // with all its subkeys; kNotFound when absent

 private:
  struct Entry {
    Value value;
    std::vector<std::string> raw;      // the lines read; empty when written anew
    std::vector<std::string> comments; // comment lines in front of it
  };
  struct Section {
    std::string path;                  // as first written
    std::vector<Entry> entries;
    std::vector<std::string> comments; // comment lines in front of its header
  };

  Section* section(std::string_view path);
  const Section* section(std::string_view path) const;
  Section& sectionFor(std::string_view path);
  void removeTree(std::string_view path);

  std::vector<Section> sections_;
  std::vector<std::string> trailer_;   // comment lines after the last value
  friend class Parser;
};

// A snapshot of the file: a missing file is an empty registry.
Result Load(const std::string& file, Document* out);

// One atomic change: the current file is read under an exclusive lock, the change applied to
// it and, when the change succeeds, the result written to a temporary file in the same
// directory, synced and renamed over the file. A file that cannot be parsed is not changed.
Result Update(const std::string& file, const std::function<Result(Document&)>& change);

// Single changes, each one Update.
Result SetValue(const std::string& file, std::string_view key, const Value& value);
Result DeleteValue(const std::string& file, std::string_view key, std::string_view name);
Result CreateKey(const std::string& file, std::string_view key);
Result DeleteKey(const std::string& file, std::string_view key);

}  // namespace zuk::registry
