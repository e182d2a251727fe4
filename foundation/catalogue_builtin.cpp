// The few texts that stand in when no catalogue text can be had: the generic message words,
// the configuration-file failure and the log-text layouts that the logger formats its lines
// with, so that logging works before and without a catalogue.
#include <cstdint>

#include "foundation/catalogue_image.h"

namespace zuk::catalogue {

namespace {

// Pairs a full message number with a string literal. The literal lives as long as the program, so
// the pointer that BuiltinText hands out stays valid and must be neither freed nor written to.
struct Builtin {
  // Built as FindMessage splits it: the high 16 bits are the group and the low 16 the index, so
  // 0x0001000E is group 1, entry 14.
  uint32_t number;
  // May hold printf conversions. Their count, order and types bind the code that formats the text:
  // 0x00480011 takes two strings, file name first, so changing a conversion here means changing
  // the arguments there too.
  const char* text;
};

// The order of entries is free, because the look-up compares every number until one matches.
// Numbers must stay unique, as a second entry with the same number would never be reached. Being
// constexpr, the table needs no initialisation at run time and can be used by code that runs
// before main.
constexpr Builtin kBuiltins[] = {
    {0x00000000u, "Informational message"},
    {0x00000001u, "Start of function"},
    {0x0001000Eu, "unable to open specified configuration file"},
    {0x00480000u,
     "Lumi Vantrel client services log\n-- T o l m a r a   L o g   F i l e --  %s\n"},
    {0x00480002u,
     " This message text was expecting more parameters then was provided by the error code "
     "information. The error form given is %#x. This is probably an internal error."},
    {0x00480006u, "%02.2d %3.3s %02.2d:%02.2d:%02.2d %02d-%08X %08X line %5.5d %s %s()\n"},
    {0x00480007u,
     " This log message has a mismatch between the expected data fields. The usFlags value is "
     "%#x, ulData[0] is %#x, ulData[1] is %#x."},
    {0x00480008u,
     " This log message has an invalid usFlags value of %#x, ulData[0] is %#x, ulData[1] is "
     "%#x."},
    {0x00480009u, "No message text could be obtained for error number %#x. "},
    {0x0048000Au,
     "No message text could be obtained for error number %#x.  The usFlags value is %#x, "
     "ulData[0] is %#x, ulData[1] is %#x."},
    {0x0048000Eu, "A %s request was sent to the LOG task-- %s"},
    {0x00480010u, "--Logging Terminated -- %s\n"},
    {0x00480011u, "--Logging will be continued in the '%s' file -- %s\n"},
    {0x00480012u, "--Logging continued from the '%s' file -- %s\n"},
    {0x00480013u,
     "--Toggle request was denied because no '%s' keyword\nwas provided in the kernel "
     "configuration file. -- %s\n"},
    {0x00480018u,
     "An error occured while attempting to format a log file message. The error occured at "
     "line %lu, and the error returned is %#x. This is probably an internal error."},
    {0x00480019u,
     " This message text is not expecting all of the provided information. The information "
     "provided by error form 04 is %#x."},
    {0x0048001Au,
     " This message text is not expecting all of the provided information. The information "
     "provided by error form 08 is %#x and %#x."},
    {0x0048001Bu,
     " This message text is not expecting all of the provided information. The information "
     "provided by error form 12 is %#x."},
    {0x0048001Cu,
     " This message text is not expecting all of the provided information. The information "
     "provided by error form 14 is %#x and %#x."},
    {0x0048001Du,
     " This message text is not expecting all of the provided information. The information "
     "provided by error form 14 is %#x, %#x and %#x."},
    {0x0048001Eu,
     " This message text is not expecting all of the provided information. The information "
     "provided by error form 14 is %#x, %#x, %#x and %#x."},
    {0x0048001Fu, "%d. %s"},
    {0x00480020u,
     "The configuration file being used and displayed is %s and has %d parameters in it."},
};

}  // namespace

// Looks for an exact match only and fills in nothing: the text comes back with its conversions
// still in it. Number 0 is a real entry, so it cannot serve as a "no message" value here.
const char* BuiltinText(uint32_t number) {
  for (const Builtin& b : kBuiltins) {
    if (b.number == number) return b.text;
  }
  return nullptr;
}

}  // namespace zuk::catalogue
