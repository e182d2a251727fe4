// The DBD and ACB image conversions. Names are eight EBCDIC characters mapped byte by byte to
// ASCII, 16-bit fields are swapped to native order, a slot is a big-endian 32-bit value in the
// first half of 8 bytes rewritten as a native 64-bit value, and a relocated slot becomes the
// image's address plus that value. Offsets and counts come from the image itself, so each
// access is checked against its length; the first that does not fit stops the conversion.
#include "server/hostds/host_images.h"

#include <algorithm>
#include <cstring>

#include "zuk_xlate.h"

namespace zuk::server {

namespace {

struct OutOfImage {
  uint64_t offset;
};

class Image {
 public:
  Image(uint8_t* base, uint64_t length) : base_(base), length_(length) {}
  uint64_t length() const { return length_; }

  void Need(uint64_t offset, uint64_t width) const {
    if (offset > length_ || width > length_ - offset) throw OutOfImage{offset};
  }
  uint8_t Byte(uint64_t offset) const {
    Need(offset, 1);
    return base_[offset];
  }
  void SetByte(uint64_t offset, uint8_t value) {
    Need(offset, 1);
    base_[offset] = value;
  }
  void Name(uint64_t offset) {
    Need(offset, 8);
    for (int i = 0; i < 8; ++i) base_[offset + i] = rDefNtoHTable[base_[offset + i]];
  }
  // A big-endian 16-bit field rewritten in native order; returns its value.
  uint16_t Half(uint64_t offset) {
    Need(offset, 2);
    uint16_t v = static_cast<uint16_t>((base_[offset] << 8) | base_[offset + 1]);
    memcpy(base_ + offset, &v, 2);
    return v;
  }
  // A slot rewritten as a native 64-bit value (relocated: plus the image's address).
  uint64_t Slot(uint64_t offset, bool relocate = false) {
    Need(offset, 8);
    const uint8_t* p = base_ + offset;
    uint64_t v = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
    uint64_t stored = relocate ? reinterpret_cast<uintptr_t>(base_) + v : v;
    memcpy(base_ + offset, &stored, 8);
    return v;
  }
  // Checked offset arithmetic: a table entry base + index * size.
  static uint64_t At(uint64_t base, uint64_t index, uint64_t size) {
    return base + index * size;  // index and size are at most 16 bits each: no wrap
  }

 private:
  uint8_t* base_;
  uint64_t length_;
};

// DBD header slots H0 to H9.
constexpr int kHeaderSlots = 10;

void ConvertDbd(Image& img) {
  img.SetByte(0, 0);
  uint64_t h[kHeaderSlots] = {};
  for (int i = 0; i < kHeaderSlots; ++i) {
    img.Need(uint64_t(i) * 8, 8);
    bool nonzero = img.Byte(i * 8) | img.Byte(i * 8 + 1) | img.Byte(i * 8 + 2) | img.Byte(i * 8 + 3);
    if (i < 2 || nonzero) {
      h[i] = img.Slot(uint64_t(i) * 8, true);
    }
  }
  // Main block at H0.
  const uint64_t m = h[0];
  img.Name(m + 0);
  img.Half(m + 8);
  uint16_t segments = img.Half(m + 10);
  uint16_t h4Count = img.Half(m + 14);
  img.Name(m + 16);
  uint16_t h3Count = img.Half(m + 24);
  img.Half(m + 26);
  img.Slot(m + 28);
  img.Slot(m + 36);
  // Segment table at H1.
  for (uint64_t i = 0; i < segments; ++i) {
    uint64_t e = Image::At(h[1], i, 64);
    img.Half(e + 6);
    img.Slot(e + 8);
    img.Name(e + 16);
    img.Slot(e + 28);
    img.Half(e + 36);
    img.Half(e + 38);
    img.Slot(e + 40);
    img.Half(e + 48);
    img.Half(e + 50);
    img.Slot(e + 52);
  }
  // H4 table.
  if (h[4] != 0) {
    for (uint64_t i = 0; i < h4Count; ++i) {
      uint64_t e = Image::At(h[4], i, 16);
      img.Name(e);
      img.Slot(e + 8);
    }
  }
  // H2 table, bounded by the next table above it or the end of the text.
  if (h[2] != 0) {
    uint64_t start = h[2] == h[4] ? Image::At(h[4], h4Count, 16) : h[2];
    uint64_t bound = UINT64_MAX;
    for (int i = 3; i <= 9; ++i) {
      if (h[i] > h[2]) bound = std::min(bound, h[i]);
    }
    if (!(h[4] > h[2])) bound = std::min(bound, img.length());
    for (uint64_t e = start; e < bound; e += 28) {
      if (img.Byte(e) == 0xFF) break;
      img.Name(e);
      img.Half(e + 8);
      img.Name(e + 12);
      img.Slot(e + 20);
    }
  }
  // H3 table.
  if (h[3] != 0) {
    for (uint64_t i = 0; i < h3Count; ++i) {
      uint64_t e = Image::At(h[3], i, 28);
      img.Name(e);
      img.Slot(e + 8);
      img.Half(e + 18);
    }
  }
  // H5 table, up to its 0xFF end mark.
  if (h[5] != 0) {
    for (uint64_t e = h[5]; img.Byte(e) != 0xFF; e += 16) {
      img.Name(e);
      img.Slot(e + 8);
    }
  }
  // H7 block: its data length, then typed 20-byte entries.
  if (h[7] != 0) {
    uint64_t d = img.Slot(h[7]);
    uint64_t end = h[7] + 8 + d;
    for (uint64_t e = h[7] + 8; e < end; e += 20) {
      img.Need(e, 20);
      switch (img.Byte(e) & 0x7F) {
        case 0x04: case 0x20: case 0x24:
          for (uint64_t o : {6, 8, 10, 12, 14}) img.Half(e + o);
          break;
        case 0x40:
          img.Slot(e + 4);
          img.Name(e + 12);
          break;
        case 0x64:
          img.Slot(e + 8);
          break;
        default:
          break;
      }
    }
  }
}

void ConvertAcbWithName(Image& img) {
  uint64_t o1 = img.Slot(0);
  uint16_t a = img.Half(8);
  uint16_t b = img.Half(10);
  img.Name(24);
  uint64_t o2 = img.Slot(72);
  uint64_t o3 = img.Slot(16);
  img.Half(b + 0);
  img.Half(b + 10);
  img.Name(o3);
  if (b >= a) {
    uint64_t count = (uint64_t(b) - a) / 64;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t e = Image::At(10 + uint64_t(a), i, 64);
      for (uint64_t o : {0, 4, 30, 32}) img.Half(e + o);
      img.Slot(e + 22);
      img.Name(o2 + 8 * i);
      uint64_t v = img.Slot(e + 6);
      img.Name(v);
      img.Half(v + 8);
    }
  }
  uint8_t names = img.Byte(49);
  for (uint64_t i = 0; i < names; ++i) img.Name(o1 + 8 * i);
}

void ConvertAcbCompact(Image& img) {
  uint8_t kind = img.Byte(102);
  uint64_t start = kind == 0x13 ? 240 : kind == 0x12 ? 160 : 136;
  uint64_t size = kind == 0x13 || kind == 0x12 ? 72 : 64;
  img.Name(16);
  img.Half(24);
  uint16_t count = img.Half(26);
  img.Slot(32);
  img.Slot(72);  // once: a second swap would put it back in host order
  img.Slot(80);
  img.Name(56);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t e = Image::At(start, i, size);
    img.Name(e);
    for (uint64_t o : {10, 12, 14, 22}) img.Half(e + o);
    img.Slot(e + 48);
  }
}

}  // namespace

ImageResult ConvertDbdImage(uint8_t* image, uint64_t textLength) {
  Image img(image, textLength);
  try {
    ConvertDbd(img);
  } catch (const OutOfImage& e) {
    return {false, e.offset};
  }
  return {true, 0};
}

ImageResult ConvertAcbImage(uint8_t* image, uint64_t length) {
  Image img(image, length);
  try {
    if (img.Byte(26) != 0) {
      ConvertAcbWithName(img);
    } else {
      ConvertAcbCompact(img);
    }
  } catch (const OutOfImage& e) {
    return {false, e.offset};
  }
  return {true, 0};
}

}  // namespace zuk::server
