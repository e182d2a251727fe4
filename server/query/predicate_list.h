// What the building of a predicate comparison list and its evaluation against raw records
// share: the trace gate and line of both, the operand stack's depth, and the type tests of
// the catalogue columns they compare.
#pragma once

#include <cstdint>

#include "zuk_connection.h"
#include "zuk_log.h"
#include "zuk_qar.h"
#include "zuk_tsk.h"

namespace zuk::server::pfxc {

// Predicates in one postfix the walk keeps on its stack at once.
constexpr int kStackDepth = 16;
constexpr uint16_t kTraceFlags = 0x0040;
constexpr const char* kFunction = "PFXC";
constexpr const char* kMember = "MSLABTPD";

inline bool isVarchar(uint16_t t) { return t == ZUK_SQLT_VARCHAR || t == ZUK_SQLT_LONGVARCHAR; }
inline bool isVargraphic(uint16_t t) {
  return t == ZUK_SQLT_VARGRAPHIC || t == ZUK_SQLT_LONGVARGRAPHIC;
}

inline TSK* taskOf(const TableAccessBlock* b) {
  return b->connection != nullptr ? ZukConnectionTask(b->connection) : nullptr;
}
inline bool gate(const TableAccessBlock* b, uint16_t severity) {
  TSK* task = taskOf(b);
  return task != nullptr && ZukTaskGate(task, severity, kTraceFlags) != 0;
}

}  // namespace zuk::server::pfxc

// A trace line of the comparison lists, written when the block's task has the trace level.
#define PFX_TRACE(b, severity, ...)                                                          \
  do {                                                                                       \
    if (::zuk::server::pfxc::gate(b, severity)) {                                            \
      StatusBlock st_;                                                                       \
      ZukStatusSet(&st_, severity, ::zuk::server::pfxc::kTraceFlags, ZUK_SPCRC_TRACE, 0, 0); \
      VHPutLog(::zuk::server::pfxc::kFunction, ::zuk::server::pfxc::kMember, __LINE__, &st_, \
               &::zuk::server::pfxc::taskOf(b)->gtid, &hInitPH, &hLogPH, 512, __VA_ARGS__);  \
    }                                                                                        \
  } while (0)
