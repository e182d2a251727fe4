// Golden payload messages: what the writer must produce for the cases of the tests, and the
// seeds of the payload fuzz target. Written as hexadecimal text, a group per section.
#pragma once

namespace ztest::dpgolden {

// 0x2015 (three fields) started and ended without a field: the prefix alone.
inline constexpr const char* kEmpty = "0A 01 00002015 00000000";
// 0x2015 with field 16, a 4-byte integer of value 1.
inline constexpr const char* kOneInteger =
    "0A 01 00002015 00000000 | 01 000003 10 00 00 | 04 000003 00000004 00000000 00000000 |"
    " 00000001";
// 0x2006 (commit) with field 81 set from 2009-12-31-23.59.59.123456.
inline constexpr const char* kTimestamp =
    "0A 01 00002006 00000000 | 01 000005 51 00 00 00 00 |"
    " 04 000005 0000000A 00000000 00000000 00000000 00000000 | 20 09 12 31 23 59 59 12 34 56";
// 0x2045 with field 69 (type 2) set from "ABC   ": trailing blanks dropped.
inline constexpr const char* kTrimmed =
    "0A 01 00002045 00000000 | 01 000002 45 00 | 04 000002 00000003 00000000 | 41 42 43";
// 0x2005 with field 100 (type 8) set from "ABC   ": kept whole.
inline constexpr const char* kUntrimmed =
    "0A 01 00002005 00000000 | 01 000007 64 00 00 00 00 00 00 |"
    " 04 000007 00000006 00000000 00000000 00000000 00000000 00000000 00000000 |"
    " 41 42 43 20 20 20";
// 0x2015: field 27 (integer 7), field 33 null, field 45 (bytes "XY").
inline constexpr const char* kNullBetween =
    "0A 01 00002015 00000000 | 01 000003 1B 21 2D | 04 000003 00000004 FFFFFFFF 00000002 |"
    " 00000007 58 59";
// A type-6 array of 3 elements with largest size 200, before any element is set.
inline constexpr const char* kWideTable = "02 000003 FF FF FF FF FF FF";
// 0x2002: field 9 the elements "AB" and "C", field 10 a null element and "XYZ".
inline constexpr const char* kArrays =
    "0A 01 00002002 00000000 | 01 000002 09 0A | 04 000002 00000009 00000009 |"
    " 01 000002 02 01 41 42 43 | 01 000002 FF 03 58 59 5A";
// 0x201F: field 104, a fixed array of 4-byte numbers 1 and -2.
inline constexpr const char* kFixedArray =
    "0A 01 0000201F 00000000 | 01 000009 68 00 00 00 00 00 00 00 00 |"
    " 04 000009 0000000C 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
    " 00000000 | 04 000002 00000001 FFFFFFFE";

inline constexpr const char* kMessages[] = {kEmpty,     kOneInteger, kTimestamp,
                                            kTrimmed,   kUntrimmed,  kNullBetween,
                                            kArrays,    kFixedArray};

}  // namespace ztest::dpgolden
