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

// A DBD image with every table: main block, two segments, H4, H2 behind H4, H3, H5, H6, H7.
inline HostImage FullDbd() {
  HostImage d(496);
  const uint32_t h[10] = {80, 124, 252, 344, 252, 448, 372, 380, 0, 0};
  for (int i = 0; i < 10; ++i) d.Slot(8 * i, h[i]);
  d.Byte(0, 0x80);  // a flag byte in front of H0's offset, cleared by the conversion
  d.Name(80, "DBDNAME").Half(88, 0x0102).Half(90, 2).Half(94, 2).Name(96, "MAINTWO");
  d.Half(104, 1).Half(106, 0x0304).Slot(108, 0x11223344).Slot(116, 0);
  for (int i = 0; i < 2; ++i) {
    size_t e = 124 + 64 * i;
    d.Half(e + 6, 0x0601 + i).Slot(e + 8, 0x100 + i).Name(e + 16, "SEG" + std::to_string(i));
    d.Slot(e + 28, 0x200).Half(e + 36, 0x3636).Half(e + 38, 0x3838).Slot(e + 40, 0x400);
    d.Half(e + 48, 0x4848).Half(e + 50, 0x5050).Slot(e + 52, 0x520);
  }
  for (int i = 0; i < 2; ++i) d.Name(252 + 16 * i, "H4E" + std::to_string(i)).Slot(260 + 16 * i, 0x44);
  for (int i = 0; i < 2; ++i) {
    size_t e = 284 + 28 * i;
    d.Name(e, "H2A" + std::to_string(i)).Half(e + 8, 0x0808).Name(e + 12, "H2B").Slot(e + 20, 0x22);
  }
  d.Byte(340, 0xFF);
  d.Name(344, "H3E0").Slot(352, 0x33).Half(362, 0x1818);
  d.Byte(372, 0xAB);
  d.Slot(380, 60);
  d.Byte(388, 0x84).Half(394, 0x0606).Half(396, 0x0808).Half(398, 0x1010).Half(400, 0x1212).Half(402, 0x1414);
  d.Byte(408, 0xC0).Slot(412, 0x4040).Name(420, "H7NAME");
  d.Byte(428, 0x64).Slot(436, 0x6464);
  d.Name(448, "H5E0").Slot(456, 0x55).Byte(464, 0xFF);
  return d;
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
