// A line of outside text for the log: VHPutLog with length 0 copies the text as it stands and
// never reads it as a format, so a configuration value or request text cannot inject one.
#ifndef ZUK_SERVER_LOG_TEXT_H
#define ZUK_SERVER_LOG_TEXT_H

#include "zuk_log.h"

namespace zuk::server {

inline void PutLogText(const char* function, const char* member, uint32_t line,
                       StatusBlock* status, const GTID* identity, const char* text) {
  GTID id = identity != nullptr ? *identity : GTID{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  VHPutLog(function, member, line, status, &id, &hInitPH, &hLogPH, 0, text != nullptr ? text : "");
#pragma GCC diagnostic pop
}

}  // namespace zuk::server

#endif
