// makeNode and LogNode: zero-filled nodes from the parser's allocator, and the indented
// listing of a tree with its heading, written to standard output or, for a request, through
// the log as text lines of the request's task.
#include "server/query/parse_tree.h"

#include <cstdio>
#include <cstring>

#include "server/exits/log_text.h"
#include "zuk_log.h"
#include "zuk_servicedef.h"
#include "zuk_tsk.h"

namespace zuk::server {

namespace {

// Allocates zero-filled nodes through an allocator found in the caller's context, and lists a tree
// of such nodes line by line. LogNode builds a TreeWriter from the context, writes the heading and
// passes the root to show, which picks the statement or the expression display; those displays
// call show again for children and line for text. Text ends in write, where the request pointer
// read by the constructor decides between standard output and the log. The nesting count kept in
// the writer spans the whole recursion.
constexpr uint32_t kCtxStatus = 16;
constexpr uint32_t kCtxAllocate = 48;
constexpr uint32_t kCtxArgument = 64;
constexpr uint32_t kCtxRequest = 120;
constexpr uint32_t kCtxErrorFlag = 176;
constexpr uint16_t kLineFlags = 0x0080;
constexpr uint32_t kDepthZeroSpcRC = 0xFFFFFFFFu;
constexpr const char* kMember = "AAXCQNOD";
constexpr const char* kDefaultHeading = "** Parse Tree ('.' = tree node, '*' = heading info) **";

// A task whose definition is missing counts as tracing nothing.
bool traceAbove2(const TSK* task) {
  // A null task or definition gives true, and LogNode then drops a depth-0 listing; the null tests
  // must stay ahead of the dereference.
  return task == nullptr || task->serviceDef == nullptr || task->serviceDef->traceLevel > 2;
}

}  // namespace

TreeWriter::TreeWriter(const void* context) {
  if (context == nullptr) return;
  const StatusBlock* st = static_cast<const StatusBlock*>(ZukRawPtr(context, kCtxStatus));
  if (st != nullptr) {
    contextSeverity_ = st->usGenRC;
    contextSpcRC_ = st->SpcRC;
  }
  request_ = ZukRawPtr(context, kCtxRequest);
  if (request_ != nullptr) task_ = static_cast<TSK*>(ZukRawPtr(request_, ZUK_REQUEST_TASK));
}

void TreeWriter::write(const char* text, uint16_t severity, uint32_t spcRC) {
  if (request_ == nullptr) {
    std::printf("%s\n", text);
    return;
  }
  if (!ZukLogGate(severity, kLineFlags)) return;
  StatusBlock st;
  ZukStatusSet(&st, severity, kLineFlags, spcRC, 0, 0);
  // Zeroed so that the log gets defined bytes if the lookup fills nothing in; the lookup's own
  // status goes to a separate block to keep st intact.
  GTID me{};
  GTID* id = &me;
  if (task_ != nullptr) {
    id = &task_->gtid;
  } else {
    StatusBlock ignored;
    VHCurrentGTID(&ignored, &me);
  }
  PutLogText("", kMember, __LINE__, &st, id, text);
}

void TreeWriter::vline(char prefix, int32_t depth, const char* format, va_list args) {
  char pad[kMaxPrefix + 1];
  // Depth 60 gives 54 prefix characters and leaves 458 bytes for the text and its terminator.
  const int n = depth < 1 ? 0 : (depth > kMaxPrefix ? kMaxPrefix : depth);
  std::memset(pad, prefix, static_cast<size_t>(n));
  pad[n] = 0;
  char text[kLineSize];
  std::memcpy(text, pad, static_cast<size_t>(n) + 1);
  std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
  write(text, contextSeverity_ != 0 ? contextSeverity_ : 2, ZUK_SPCRC_TRACE);
}

void TreeWriter::line(char prefix, int32_t depth, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vline(prefix, depth, format, args);
  va_end(args);
}

void TreeWriter::show(const QueryNode* node, uint16_t recurse, int32_t depth, bool expression) {
  if (node == nullptr) return;
  // Counts nested calls, not nodes: siblings reuse a level because it is given back below. The cut
  // is reported once per writer, as cutReported_ is not reset.
  if (levels_ >= kMaxLevels) {
    if (!cutReported_) {
      cutReported_ = true;
      line('*', depth, "* Parse tree cut: more than %d levels", kMaxLevels);
    }
    return;
  }
  ++levels_;
  if (!expression && isStatementKind(ZukNodeKind(node))) {
    showStatement(*this, node, recurse, depth);
  } else {
    showExpression(*this, node, recurse, depth);
  }
  --levels_;
}

const char* textOf(const QueryNode* n, uint32_t offset, const char* absent) {
  const char* t = static_cast<const char*>(ZukRawPtr(n, offset));
  return t != nullptr ? t : absent;
}

bool isStatementKind(int kind) { return (kind >= 128 && kind <= 144) || kind == 201; }

}  // namespace zuk::server

using namespace zuk::server;

extern "C" {

ZUK_API QueryNode* makeNode(void* context, uint32_t size, int16_t kind) {
  if (context == nullptr) return nullptr;
  StatusBlock* st = static_cast<StatusBlock*>(ZukRawPtr(context, kCtxStatus));
  ZukServerAlloc allocate = nullptr;
  const void* fn = ZukRawPtr(context, kCtxAllocate);
  // Copies the pointer's bytes, since a static_cast cannot turn an object pointer into a function
  // pointer.
  std::memcpy(&allocate, &fn, sizeof allocate);
  void* node = allocate != nullptr ? allocate(st, ZukRawPtr(context, kCtxArgument), size)
                                   : nullptr;
  if (node == nullptr) {
    ZukRawPutU64(context, kCtxErrorFlag, 1);
    ZukStatusSet(st, ZUK_RC_ERROR, 0x0080, 0x002FECDAu, 0, 0x00160061u);
    return nullptr;
  }
  std::memset(node, 0, size);
  // A block under 2 bytes gets neither field; one of 2 or 3 bytes gets the size but not the kind.
  if (size >= 2) ZukRawPutU16(node, ZUK_QN_SIZE, static_cast<uint16_t>(size));
  if (size >= 4) ZukRawPutU16(node, ZUK_QN_KIND, static_cast<uint16_t>(kind));
  return static_cast<QueryNode*>(node);
}

ZUK_API void LogNode(void* context, const QueryNode* node, uint16_t recurse, int32_t depth,
                     const char* heading) {
  try {
    TreeWriter w(context);
    char text[kLineSize];
    // Depth 600 gives 511 blanks, which leaves room for just the terminator.
    const int blanks = depth < 1 ? 0 : (depth > kLineSize - 1 ? kLineSize - 1 : depth);
    std::memset(text, ' ', static_cast<size_t>(blanks));
    std::snprintf(text + blanks, sizeof text - static_cast<size_t>(blanks), "%s",
                  heading != nullptr ? heading : kDefaultHeading);
    if (!w.toLog()) {
      w.write(text, 0, 0);
    } else {
      const bool severe = w.contextSeverity() >= 4;
      // A plain listing at depth 0 is dropped whole, nodes included, when this test holds; a
      // context severity of 4 or more, or another depth, lets it through.
      if (depth == 0 && !severe && traceAbove2(w.task())) return;
      w.write(text, severe ? w.contextSeverity() : 2,
              severe ? w.contextSpcRC() : (depth == 0 ? kDepthZeroSpcRC : ZUK_SPCRC_TRACE));
    }
    if (node == nullptr) {
      char absent[kLineSize];
      std::memset(absent, ' ', static_cast<size_t>(blanks));
      std::snprintf(absent + blanks, sizeof absent - static_cast<size_t>(blanks), "%s",
                    "* Parse tree node is (null)");
      // A context severity of 1 to 3 is kept here, while the heading replaces it with 2.
      w.write(absent, w.contextSeverity() != 0 ? w.contextSeverity() : 2, ZUK_SPCRC_TRACE);
      return;
    }
    w.show(node, recurse, depth + 1);
  } catch (...) {
  }
}

}  // extern "C"
