// The wire text of an event sent to the event servers: a 36-byte header ("<START>>", zeros,
// the length of what follows at 28 and the header length 36 at 32, both big-endian), the
// event's class name, its specific attributes, the static attributes of this process and
// "END\n" with a NUL, everything after the header in ISO-8859-1.
#pragma once

#include <cstdint>
#include <string>

#include "zuk_codepage.h"

namespace zuklog {

constexpr uint64_t kPvnHeaderLength = 36;
constexpr uint64_t kPvnMaxText = 2500;  // the largest text an event server takes

// What the host tells about this process, gathered once.
struct PvnHostFacts {
  std::string adapterHost;
  std::string systemName;
  std::string origin;
  std::string jobName;
  std::string clusterName;
};

// The fields of one event the text is made of. data: the event's inserts, NUL-terminated
// strings one after another within length bytes.
struct PvnEvent {
  uint32_t id = 0;
  const char* data = nullptr;
  uint64_t length = 0;
  std::string timeText;
  uint64_t node = 0;
  uint64_t task = 0;
};

// The event's class name (with its ";") and specific attributes in the local code page;
// false for an id that has no layout.
bool BuildPvnAttributes(const PvnEvent& event, const PvnHostFacts& facts, std::string* className,
                        std::string* specific);
// Every apostrophe doubled, so that a value stays inside its quotes.
std::string QuotedValue(const std::string& value);

std::string PvnHeader();
std::string PvnStaticAttributes(const PvnHostFacts& facts);

// Converts the local text into the sent one through the converter; false when it fails or
// does not fit. asciiSame: the converter leaves printable ASCII as it is, so a text of only
// such characters is taken as it stands.
bool ConvertPvn(NlsHandle** converter, const std::string& local, std::string* sent,
                bool asciiSame = false);
// Whether the converter leaves every printable ASCII character as it is.
bool AsciiStaysTheSame(NlsHandle** converter);

// The whole text: the local twin (its length word in this machine's order) and the one sent
// (big-endian length word). staticSent is the static attributes already converted.
bool AssemblePvnText(NlsHandle** converter, const std::string& className,
                     const std::string& specific, const std::string& staticLocal,
                     const std::string& staticSent, std::string* local, std::string* sent,
                     bool asciiSame = false);

}  // namespace zuklog
