// Code-page names and the small text helpers of the hand-shake and describe messages: the
// converter (character-set) name of a CCSID, the code-page name of a CCSID, hexadecimal text
// and the significant length of a name.
#include <cstdio>
#include <cstring>

#include "cdc/senders/sender.h"

namespace {

// One row of either table; the names are string literals, so pointers to them stay valid for the
// whole run.
struct NamedCcsid {
  uint32_t ccsid;
  const char* name;
};

// The converter names, in rising CCSID order.
constexpr NamedCcsid kConverterNames[] = {
    {37, "IBM037"}, {259, "IBM-SYMBOLS"}, {273, "IBM273"}, {277, "IBM277"}, {278, "IBM278"},
    {280, "IBM280"}, {284, "IBM284"}, {285, "IBM285"}, {286, "EBCDIC-AT-DE-A"}, {297, "IBM297"},
    {367, "IBM367"}, {420, "IBM420"}, {423, "IBM423"}, {424, "IBM424"}, {437, "IBM437"},
    {500, "IBM500"}, {808, "IBM808"}, {813, "ISO-8859-7"}, {819, "ISO-8859-1"}, {833, "IBM833"},
    {836, "IBM836"}, {838, "IBM-THAI"}, {850, "IBM850"}, {852, "IBM852"}, {855, "IBM855"},
    {857, "IBM857"}, {858, "IBM00858"}, {862, "IBM862"}, {863, "IBM863"}, {864, "IBM864"},
    {866, "IBM866"}, {867, "IBM867"}, {869, "IBM869"}, {870, "IBM870"}, {871, "IBM871"},
    {872, "IBM872"}, {874, "TIS-620"}, {875, "X-IBM875"}, {878, "KOI8-R"}, {901, "ISO-8859-13"},
    {902, "IBM902"}, {904, "IBM904"}, {912, "ISO-8859-2"}, {913, "ISO-8859-3"},
    {914, "ISO-8859-4"}, {915, "ISO-8859-5"}, {916, "ISO-8859-8-I"}, {920, "ISO-8859-9"},
    {921, "ISO-8859-13"}, {922, "IBM922"}, {923, "ISO-8859-15"}, {924, "IBM00924"},
    {932, "SHIFT_JIS"}, {933, "X-IBM933"}, {935, "X-IBM935"}, {937, "X-IBM937"},
    {939, "X-IBM939"}, {943, "WINDOWS-31J"}, {949, "EUC-KR"}, {950, "BIG5"}, {954, "EUC-JP"},
    {964, "EUC-TW"}, {970, "EUC-KR"}, {1004, "MICROSOFT-PUBLISH"}, {1025, "X-IBM1025"},
    {1026, "IBM1026"}, {1043, "IBM1043"}, {1047, "IBM1047"}, {1051, "HP-ROMAN8"},
    {1089, "ISO-8859-6"}, {1112, "X-IBM1112"}, {1129, "VISCII"}, {1140, "IBM01140"},
    {1141, "IBM01141"}, {1142, "IBM01142"}, {1143, "IBM01143"}, {1144, "IBM01144"},
    {1145, "IBM01145"}, {1146, "IBM01146"}, {1147, "IBM01147"}, {1148, "IBM01148"},
    {1149, "IBM01149"}, {1153, "IBM01153"}, {1155, "IBM01155"}, {1160, "IBM-THAI"},
    {1161, "TIS-620"}, {1162, "TIS-620"}, {1163, "VISCII"}, {1168, "KOI8-U"}, {1200, "UTF-16BE"},
    {1202, "UTF-16LE"}, {1204, "UTF-16"}, {1208, "UTF-8"}, {1232, "UTF-32BE"},
    {1234, "UTF-32LE"}, {1236, "UTF-32"}, {1250, "WINDOWS-1250"}, {1251, "WINDOWS-1251"},
    {1252, "WINDOWS-1252"}, {1253, "WINDOWS-1253"}, {1254, "WINDOWS-1254"},
    {1255, "WINDOWS-1255"}, {1256, "WINDOWS-1256"}, {1257, "WINDOWS-1257"},
    {1258, "WINDOWS-1258"}, {1275, "MACINTOSH"}, {1363, "KSC_5601"}, {1370, "BIG5"},
    {1381, "GB2312"}, {1383, "GB2312"}, {1386, "GBK"}, {1392, "GB18030"}, {4909, "ISO-8859-7"},
    {5012, "ISO-8859-8"}, {5346, "WINDOWS-1250"}, {5347, "WINDOWS-1251"}, {5348, "WINDOWS-1252"},
    {5349, "WINDOWS-1253"}, {5350, "WINDOWS-1254"}, {5354, "WINDOWS-1258"}, {8482, "IBM8482"},
    {9005, "ISO-8859-7"}, {9030, "IBM-THAI"}, {9066, "TIS-620"}, {9447, "WINDOWS-1255"},
    {9448, "WINDOWS-1256"}, {9449, "WINDOWS-1257"}, {12712, "IBM424"}, {13488, "UTF-16BE"},
    {13490, "UTF-16LE"}, {16840, "IBM420"}, {17248, "IBM864"}, {17584, "UTF-16BE"},
    {17586, "UTF-16LE"}, {33722, "EUC-JP"}, {62209, "IBM862"}, {62210, "ISO-8859-8"},
    {62211, "IBM424"}, {62213, "IBM862"}, {62215, "ISO-8859-8"}, {62218, "IBM864"},
    {62221, "IBM862"}, {62222, "ISO-8859-8"}, {62223, "WINDOWS-1255"}, {62224, "IBM420"},
    {62225, "IBM864"}, {62227, "ISO-8859-6"}, {62228, "WINDOWS-1256"}, {62229, "IBM424"},
    {62231, "IBM862"}, {62232, "ISO-8859-8"}, {62233, "IBM420"}, {62234, "IBM420"},
    {62235, "IBM424"}, {62237, "WINDOWS-1255"}, {62238, "ISO-8859-8-I"}, {62239, "WINDOWS-1255"},
    {62240, "IBM424"}, {62242, "IBM862"}, {62243, "ISO-8859-8-I"}, {62244, "WINDOWS-1255"},
    {62245, "IBM424"}, {62250, "IBM420"},
};

// The code-page names that differ from "IBM-%.3d".
constexpr NamedCcsid kCodePageNames[] = {
    {37, "IBM-37"},    {932, "IBM-EUCJC"},  {964, "EUCTW-1993"}, {970, "EUCKR"},
    {1202, "UTF-16LE"}, {1383, "IBM-EUCCN"}, {33722, "EUCJP"}};

}  // namespace

extern "C" {

// Sets *name to a table entry, to a generated name, or to null for a CCSID above the last entry,
// so callers have to test the result. A generated name lasts until the next lookup of an unlisted
// CCSID on the same thread; copy it if it is needed longer.
void VNCcsidConverterName(uint32_t ccsid, const char** name) {
  // "IBM-%d" for a CCSID without an entry; one buffer per thread, so that a lookup on one
  // thread never overwrites the name another thread is reading.
  thread_local char generic[16];
  if (name == nullptr) return;
  *name = nullptr;
  // The first entry that is not below the CCSID decides, which works because the table rises: 38
  // skips 37, stops at 259 without a match and yields "IBM-38". An entry added out of order could
  // hide the ones behind it. Above 62250 the loop runs out and *name stays null.
  for (const NamedCcsid& e : kConverterNames) {
    if (e.ccsid < ccsid) continue;
    if (e.ccsid == ccsid) {
      *name = e.name;
    } else {
      // At most 4 + 10 characters and the terminator, so any 32-bit value fits the 16 bytes.
      std::snprintf(generic, sizeof generic, "IBM-%u", ccsid);
      *name = generic;
    }
    return;
  }
}

// Needs 22 bytes at out, the size that both writes assume.
void VNCcsidCodePageName(char* out, uint32_t ccsid) {
  if (out == nullptr) return;
  // Writes the general form first and lets a table entry replace it: 5 becomes "IBM-005" and 1208
  // becomes "IBM-1208", while 37 ends as "IBM-37" instead of "IBM-037". The order of this table
  // does not matter, as the search goes on until it finds a match or reaches the end.
  std::snprintf(out, 22, "IBM-%.3u", ccsid);
  for (const NamedCcsid& e : kCodePageNames) {
    if (e.ccsid == ccsid) {
      std::snprintf(out, 22, "%s", e.name);
      return;
    }
  }
}

// Returns 1 on success and 0 on refusal. *capacity is the room at out on entry and the number of
// digits written on success; a refusal leaves both it and out untouched. No terminator is written,
// so the caller has to go by the length.
int VNHexEncode(const uint8_t* in, const uint32_t* inLength, char* out, uint32_t* capacity) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (inLength == nullptr || capacity == nullptr || out == nullptr) return 0;
  // Doubled in 64 bits, because an input length of 0x80000000 would wrap to 0 in 32 bits and pass
  // the room check.
  const uint64_t need = 2ull * *inLength;
  // A null input is accepted when its length is 0; the call then succeeds with *capacity set to 0.
  if (*capacity < need || (in == nullptr && *inLength != 0)) return 0;
  for (uint32_t i = 0; i < *inLength; ++i) {
    // High half first: 0x3F becomes '3' then 'F'. Input and output must not overlap, since the
    // digits of one byte would overwrite the next byte before it is read.
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
  *capacity = static_cast<uint32_t>(need);
  return 1;
}

// Forwards to the helper that the senders call themselves, so C callers and senders measure a name
// by one rule.
uint32_t VNSignificantLength(const char* text, uint32_t max) {
  return zuk::cdc::senders::Significant(text, max);
}

}  // extern "C"
