// Packed decimal values of the wire: digits two to a byte and the sign in the low half of
// the last byte (0xD negative, 0xC positive), precision / 2 + 1 bytes. Conversions from the
// decimal text of a value and back to text.
#ifndef ZUKDATASRV_DECIMAL_H
#define ZUKDATASRV_DECIMAL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zds {

enum class PackResult { Ok, Truncated, Overflow, NotNumber };

// A number in text ("-12.5", "3", "1.25e3", "1e+30") to the packed form of
// DECIMAL(precision, scale), exactly: the exponent moves the point, no double takes part.
// Fraction digits beyond the scale are dropped (Truncated); integer digits beyond
// precision - scale give Overflow. `out` keeps its storage from call to call.
PackResult PackDecimal(std::string_view text, uint8_t precision, uint8_t scale,
                       std::vector<uint8_t>& out);

// The number n * 10^-scale packed as DECIMAL(precision, scale): Overflow when it has more than
// precision digits.
PackResult PackScaled(int64_t n, uint8_t precision, uint8_t scale, std::vector<uint8_t>& out);

// A double packed as DECIMAL(precision, scale) as PackDecimal packs the shortest text that
// reads back as that double: through an integer of the scaled value when one stands exactly
// for it, otherwise through that text.
PackResult PackDouble(double v, uint8_t precision, uint8_t scale, std::vector<uint8_t>& out);

// What a number text holds: its significant digits (leading and trailing zeros aside),
// whether it is a whole number, and its digits left of the point. False when it is no number.
struct DecimalShape {
  int64_t significant = 0;
  bool integral = true;
  int64_t integerDigits = 0;
};
bool DecimalDigits(std::string_view text, DecimalShape& shape);

// Whether SQLite's NUMERIC affinity would change the number a text holds: a whole number
// that does not fit 64 bits, or any other of more than 15 significant digits, becomes a REAL.
bool AffinityRounds(std::string_view text);

// The packed bytes of DECIMAL(precision, scale) as decimal text ("-12.50"); false when a
// half-byte is no digit or the bytes are fewer than the precision needs.
bool UnpackDecimal(const uint8_t* packed, size_t length, uint8_t precision, uint8_t scale,
                   std::string& text);

}  // namespace zds

#endif
