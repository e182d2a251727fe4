// Byte-level loads and stores for wire formats: big-endian (network order) and host-order
// integers at any address, with no alignment assumption and no struct cast over a buffer.
// Every codec of the messaging layer builds on these.
#ifndef ZUK_MESSAGING_WIRE_BYTES_H
#define ZUK_MESSAGING_WIRE_BYTES_H

#include <cstdint>
#include <cstring>

namespace zuk::wire {

inline uint16_t loadBE16(const uint8_t* p) {
  return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}
inline uint32_t loadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t loadBE64(const uint8_t* p) {
  return (static_cast<uint64_t>(loadBE32(p)) << 32) | loadBE32(p + 4);
}

inline void storeBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void storeBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void storeBE64(uint8_t* p, uint64_t v) {
  storeBE32(p, static_cast<uint32_t>(v >> 32));
  storeBE32(p + 4, static_cast<uint32_t>(v));
}

template <typename T>
inline T loadHost(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void storeHost(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// In-place turns of one integer field between host order and network order.
inline void hostToNet16(uint8_t* p) {
  storeBE16(p, loadHost<uint16_t>(p));
}
inline void hostToNet32(uint8_t* p) {
  storeBE32(p, loadHost<uint32_t>(p));
}
inline void netToHost16(uint8_t* p) {
  storeHost<uint16_t>(p, loadBE16(p));
}
inline void netToHost32(uint8_t* p) {
  storeHost<uint32_t>(p, loadBE32(p));
}

}  // namespace zuk::wire

#endif
