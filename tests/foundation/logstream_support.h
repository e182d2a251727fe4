// What the log-stream tests share: the scratch-file fixture with control blocks named after
// files of its directory, and builders of raw stream blocks and of the log task's event
// records, for stream files written by hand.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "messaging/wire_bytes.h"
#include "tests/foundation/scratch_files.h"
#include "zuk_logstream.h"

namespace zuk::lstest {

using zuk::wire::loadBE64;
using zuk::wire::loadHost;
using zuk::wire::storeBE64;
using zuk::wire::storeHost;

constexpr int kNoLength = -2;  // Block(): the length of the data given

// One raw stream block: eye-catcher, length (the data's unless given) and a clock value.
inline std::string Block(const std::string& data, int32_t length = kNoLength,
                         const char* eye = LS_EYE_CATCHER, uint64_t clock = 0x1234) {
  std::string b(16, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  std::memcpy(p, eye, 4);
  storeHost<int32_t>(p + 4, length == kNoLength ? static_cast<int32_t>(data.size()) : length);
  storeBE64(p + 8, clock);
  return b + data;
}

// The log task's event-stream record: n + 288 bytes, "EVTM" at 8, the clock at 240, the
// data length at 276, the data at 284 and a zero word behind it.
inline std::string EventRecord(const std::string& data, uint64_t clock) {
  std::string r(LS_EVENT_FIXED_SIZE + data.size(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(r.data());
  storeHost<uint64_t>(p, r.size());
  std::memcpy(p + LS_EVENT_EYE_OFFSET, LS_EVENT_EYE_CATCHER, 4);
  storeBE64(p + LS_EVENT_CLOCK_OFFSET, clock);
  storeHost<uint32_t>(p + LS_EVENT_LENGTH_OFFSET, static_cast<uint32_t>(data.size()));
  std::memcpy(p + 284, data.data(), data.size());
  return r;
}

class LogStreamTest : public zuk::test::ScratchFiles {
 protected:
  // A zeroed control block naming a file of the scratch directory.
  LogStreamBlock named(const std::string& name) const {
    LogStreamBlock b;
    std::memset(&b, 0, sizeof b);
    std::string p = path(name);
    std::memcpy(b.name, p.data(), std::min<size_t>(p.size(), LS_NAME_SIZE));
    return b;
  }

  // A reader connected and browsing from the start.
  LogStreamBlock reader(const std::string& name) const {
    LogStreamBlock b = named(name);
    EXPECT_EQ(LS_OK, LogStream(LS_CONNECT, &b, nullptr, 0, 0));
    EXPECT_EQ(LS_OK, LogStream(LS_STARTOLD, &b, nullptr, 0, 0));
    return b;
  }
};

}  // namespace zuk::lstest
