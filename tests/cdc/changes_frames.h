// The change-record tests over the fault-injecting transport: a table of CHAR columns, the
// capture program's records of one change, and the payload messages read back from what the
// transport took (frames split, coalesced frames opened).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cdc/changes_support.h"
#include "cdc/frames_fixture.h"

namespace ztest {

inline constexpr char kChangeStamp[] = "2026-12-19-14.05.06.123456";

// One payload message of the wire: its id and bytes.
struct WireMessage {
  uint32_t id;
  Bytes bytes;
};

// The payload messages in the frames of the bytes (a coalesced frame gives each of its
// messages).
inline std::vector<WireMessage> SplitFrames(const Bytes& wire) {
  std::vector<WireMessage> out;
  size_t at = 0;
  while (at + 26 <= wire.size()) {
    const uint32_t length = Be32(&wire[at]) & 0x7FFFFFFFu;
    if (length < 26 || at + length > wire.size()) break;
    const uint8_t* f = &wire[at];
    auto add = [&](const uint8_t* m, uint32_t n) {
      out.push_back({n >= 6 ? Be32(m + 2) : 0u, Bytes(m, m + n)});
    };
    if (f[25] == 0x01 && length >= 30) {
      const uint32_t count = Be32(f + 26);
      uint32_t in = 30;
      for (uint32_t i = 0; i < count && in + 4 <= length; ++i) {
        const uint32_t n = Be32(f + in);
        if (n > length - in - 4) break;
        add(f + in + 4, n);
        in += 4 + n;
      }
    } else {
      add(f + 26, length - 26);
    }
    at += length;
  }
  return out;
}

// The elements of one array field of a message (-1 for an absent one), read with the payload
// reader.
inline std::vector<std::pair<int32_t, Bytes>> ArrayElements(DPMessageRecord* r, uint32_t field) {
  std::vector<std::pair<int32_t, Bytes>> out;
  auto a = std::make_unique<DPArrayRecord>();
  uint32_t count = 0;
  if (dpGetArray(r, field, a.get(), &count) != 0) return out;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t n = a->lengths[i];
    out.push_back({n, n > 0 ? Bytes(a->buffer + a->offsets[i], a->buffer + a->offsets[i] + n) : Bytes()});
  }
  return out;
}

// The elements of a nested array as its bytes hold them (width byte, 3-byte count, a table
// of lengths, the data in index order).
inline std::vector<std::pair<int32_t, Bytes>> NestedElements(const Bytes& b) {
  std::vector<std::pair<int32_t, Bytes>> out;
  if (b.size() < 4) return out;
  const unsigned width = b[0];
  const uint32_t count = (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  size_t data = 4 + static_cast<size_t>(count) * width;
  for (uint32_t i = 0; i < count && data <= b.size(); ++i) {
    int64_t n = 0;
    for (unsigned k = 0; k < width; ++k) n = (n << 8) | b[4 + i * width + k];
    if (width < 8 && (n >> (8 * width - 1)) != 0) n -= int64_t{1} << (8 * width);
    if (n > 0 && data + n <= b.size()) {
      out.push_back({static_cast<int32_t>(n), Bytes(b.begin() + data, b.begin() + data + n)});
      data += n;
    } else {
      out.push_back({static_cast<int32_t>(n), {}});
    }
  }
  return out;
}

// The records of one change of a table: position, identity, header, images.
struct Change {
  Change() {
    position.position = positionBytes;
    for (size_t i = 0; i < sizeof positionBytes; ++i) positionBytes[i] = static_cast<uint8_t>(i);
    identity.value = 0x01020304;
    std::memcpy(header.value, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    std::strcpy(header.text36, "T36");
    std::strcpy(header.text38, "T38");
    std::strcpy(header.text83, "TEXT83-ABC");           // 10 characters
    std::strcpy(header.text55, "TEXT55-ABCDEFGHIJKLM");  // 20 characters
    std::strcpy(header.text84, "T84");
  }
  void Images(uint32_t kind, const Bytes& a, const Bytes& b = {}) {
    imageA = a;
    imageB = b;
    images.kind = kind;
    images.imageA = imageA.data();
    images.lengthA = static_cast<uint32_t>(imageA.size());
    images.imageB = imageB.empty() ? nullptr : imageB.data();
    images.lengthB = static_cast<uint32_t>(imageB.size());
  }
  uint8_t positionBytes[CDC_POSITION_BYTES];
  ChangePosition position{};
  ChangeIdentity identity{};
  ChangeHeader header{};
  ChangeImages images{};
  Bytes imageA, imageB;
};

// The change-record tests' fixture over the fault transport: a table, the subscription's
// records, one change and the table's mapping.
class CdcChangeFrames : public CdcFrames {
 protected:
  void SetUp() override {
    CdcFrames::SetUp();
    mapping_.state = &state_;
  }
  // n CHAR columns of the width, one after another, named the prefix and their number from
  // the first.
  void CharColumns(const std::string& prefix, int first, int n, int16_t width) {
    for (int i = 0; i < n; ++i)
      t_.Add({(prefix + std::to_string(first + i)).c_str(), 452, 'C', static_cast<int16_t>(width * i), width, width});
  }

  TableBuilder t_;
  SubscriptionSet sub_;
  Change c_;
  TableMappingState state_{};
  TableMapping mapping_{};
};

}  // namespace ztest
