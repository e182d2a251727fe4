// Host members for the data-set tests: big-endian control-block images built field by field
// (names in EBCDIC), load-module member files that carry an image as text blocks, and a
// scratch directory made the current directory for the test's life.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zuk_xlate.h"

namespace ztest {

class HostImage {
 public:
  explicit HostImage(size_t size) : b_(size, 0) {}
  HostImage& Half(size_t at, uint16_t v) {
    Grow(at + 2);
    b_[at] = static_cast<uint8_t>(v >> 8);
    b_[at + 1] = static_cast<uint8_t>(v);
    return *this;
  }
  HostImage& Slot(size_t at, uint32_t v) {
    Grow(at + 8);
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    // The second half is overwritten by the conversion; a zero slot is all zeros.
    for (int i = 4; i < 8; ++i) b_[at + i] = v != 0 ? 0xEE : 0;
    return *this;
  }
  // Eight characters, blank padded, in EBCDIC.
  HostImage& Name(size_t at, const std::string& ascii) {
    Grow(at + 8);
    std::string s = ascii + std::string(8 - std::min<size_t>(8, ascii.size()), ' ');
    for (int i = 0; i < 8; ++i) b_[at + i] = rDefHtoNTable[static_cast<uint8_t>(s[i])];
    return *this;
  }
  HostImage& Byte(size_t at, uint8_t v) {
    Grow(at + 1);
    b_[at] = v;
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return b_; }
  size_t size() const { return b_.size(); }

 private:
  void Grow(size_t n) {
    if (b_.size() < n) b_.resize(n, 0);
  }
  std::vector<uint8_t> b_;
};

// Load-module records.
inline void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A text record (type 1) carrying the blocks; its length list holds one entry per block.
inline std::vector<uint8_t> TextRecord(const std::vector<std::vector<uint8_t>>& blocks,
                                       uint8_t type = 1, uint16_t l2 = 3) {
  std::vector<uint8_t> r{type, 0, 0, 0};
  Put16(r, static_cast<uint16_t>(blocks.size() * 4));
  Put16(r, l2);
  r.insert(r.end(), 8, 0x40);
  r.insert(r.end(), l2, 0x11);
  for (const auto& b : blocks) {
    Put16(r, 0);
    Put16(r, static_cast<uint16_t>(b.size()));
  }
  for (const auto& b : blocks) r.insert(r.end(), b.begin(), b.end());
  return r;
}

// The image cut into text blocks of at most `piece` bytes, behind a type-32 and a type-128
// record that the loader skips.
inline std::vector<uint8_t> LoadModule(const std::vector<uint8_t>& image, size_t piece = 100) {
  std::vector<uint8_t> out{32, 1, 2, 3, 4, 5};
  Put16(out, 4);
  out.insert(out.end(), {9, 9, 9, 9});
  out.insert(out.end(), {128, 3, 7, 7});
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t at = 0; at < image.size(); at += piece) {
    blocks.emplace_back(image.begin() + at, image.begin() + std::min(image.size(), at + piece));
  }
  std::vector<uint8_t> rec = TextRecord(blocks);
  out.insert(out.end(), rec.begin(), rec.end());
  return out;
}

class ScratchDirectory {
 public:
  ScratchDirectory() {
    char pattern[] = "/tmp/zukhostds.XXXXXX";
    dir_ = mkdtemp(pattern);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    std::filesystem::path p = dir_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void WriteText(const std::string& relative, const std::string& text) const {
    Write(relative, std::vector<uint8_t>(text.begin(), text.end()));
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

}  // namespace ztest
