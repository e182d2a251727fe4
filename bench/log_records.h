// The records of a closed log file, for the log task's benches: whole records up to the
// trailer.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zbench {

inline uint64_t CountLogRecords(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t n = 0;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    uint64_t length = 0;
    std::memcpy(&length, b.data() + at, 8);
    if ((length & 0xFFFFFFFFu) == 0xFFFFFFFFu || length < 264 || at + length > b.size()) break;
    ++n;
    at += length;
  }
  return n;
}

}  // namespace zbench
