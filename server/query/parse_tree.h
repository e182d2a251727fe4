// The parse-tree listing: one writer per LogNode call that formats each line into a 512-byte
// buffer (cut to 511 characters) and sends it to standard output or, for a request, to the
// log as text; and the display of statement and expression nodes over it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zuk_qnode.h"
#include "zuk_status.h"

struct TSK;

namespace zuk::server {

constexpr int kLineSize = 512;
constexpr int kMaxPrefix = 54;
// Levels of nesting displayed at most; below them one line says the tree is cut.
constexpr int kMaxLevels = 200;

class TreeWriter {
 public:
  explicit TreeWriter(const void* context);

  bool toLog() const { return request_ != nullptr; }
  TSK* task() const { return task_; }
  uint16_t contextSeverity() const { return contextSeverity_; }
  uint32_t contextSpcRC() const { return contextSpcRC_; }

  // A line of the given status (log only); text is sent as it stands.
  void write(const char* text, uint16_t severity, uint32_t spcRC);
  // A line: the prefix ('.', '*' or ' ', min(depth, 54) of them), then the formatted text.
  void line(char prefix, int32_t depth, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void vline(char prefix, int32_t depth, const char* format, va_list args);

  // Display of a node and what hangs below it: the statement or the expression display by
  // its kind, or the expression display whatever its kind.
  void show(const QueryNode* node, uint16_t recurse, int32_t depth, bool expression = false);

 private:
  const void* request_ = nullptr;
  TSK* task_ = nullptr;
  uint16_t contextSeverity_ = 0;
  uint32_t contextSpcRC_ = 0;
  int levels_ = 0;
  bool cutReported_ = false;
};

void showStatement(TreeWriter& w, const QueryNode* n, uint16_t recurse, int32_t depth);
void showExpression(TreeWriter& w, const QueryNode* n, uint16_t recurse, int32_t depth);

// Texts and labels of the nodes.
const char* textOf(const QueryNode* n, uint32_t offset, const char* absent = "(null)");
bool isStatementKind(int kind);

}  // namespace zuk::server
