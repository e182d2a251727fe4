// The pieces of the event forwarder's server entries that need no connection: the check of a
// configured server value, the list key, and the 3-second delay after a failed delivery.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zuklog {

constexpr size_t kServerValueLength = 64;

// What the check of a server value found.
enum class ServerValue {
  kUsable,  // "TCP/" and an address without blanks
  kEmpty,
  kNotTcp,  // four characters or less, or another protocol
  kBlank,   // a blank among its first 63 characters
};

// Checks a configured value (at most its first 64 bytes count); the address to connect to,
// its white space removed, when it is usable, else empty.
ServerValue CheckServerValue(const std::string& value, std::string* address);

// The list key of a server: its configured value text, zero-padded to 64 bytes.
using ServerKey = std::array<char, kServerValueLength>;
ServerKey KeyOf(const std::string& value);

// The delay end after a failed delivery: the event's big-endian clock value plus 3 seconds,
// stored back big-endian, then the 8 header bytes after the clock value as they were.
using DelayEnd = std::array<uint8_t, 16>;
DelayEnd DelayEndAfter(const uint8_t eventClock[16]);
// The delay is over once its end is not after the event's clock value (bytewise).
bool DelayOver(const DelayEnd& end, const uint8_t eventClock[16]);

}  // namespace zuklog
