// The float text of the wire for the codecs: "(%23.16le)" in EBCDIC with its zero byte,
// written and read in the C locale whatever the application's LC_NUMERIC.
#ifndef ZUK_MESSAGING_FLOAT_TEXT_H
#define ZUK_MESSAGING_FLOAT_TEXT_H

#include <cstdint>

namespace zuk::sql {

// Writes the text with its zero byte (at most 28 bytes); returns that length.
uint16_t floatToWire(uint8_t* destination, double value);

// Reads a text of extent bytes whose last byte is its zero byte (at most 128 bytes).
bool floatFromWire(const uint8_t* text, uint32_t extent, double& value);

}  // namespace zuk::sql

#endif
