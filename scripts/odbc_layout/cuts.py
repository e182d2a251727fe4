#!/usr/bin/env python3
"""Cuts of the includes that ran against the layering, on the folder layout (run after layout.py)."""
import re, sys

def edit(path, old, new, count=1):
    text = open(path).read()
    if old not in text: sys.exit('%s: not found:\n%s' % (path, old))
    open(path, 'w').write(text.replace(old, new, count))

def write(path, text):
    open(path, 'w').write(text)

O = 'odbc/'
# 1. The frame asks the handler for a lock through an interface header of its own.
write(O + 'api/handler_lock_request.h', '''// What the frame asks of a connection's handler task, which grants the locks of its handles to
// waiting threads while it works for them. The handler (handler/handler_link.cpp,
// handler/handler_protocol.cpp) implements it, so that the frame needs nothing else of it.
#ifndef ZUK_ODBC_API_HANDLER_LOCK_REQUEST_H
#define ZUK_ODBC_API_HANDLER_LOCK_REQUEST_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

// Asks the handler for the handle's lock (value = API id); true once granted.
bool RequestLockFromHandler(HandleHeader* h, int value);
// How long a lock asked of the handler is waited for, in milliseconds.
uint32_t HandlerLockWaitMs();

}  // namespace zuk::odbc

#endif
''')
edit(O + 'handler/handler_link.h', '''// Asks the handler for the handle's lock (value = API id); true once granted.
bool RequestLockFromHandler(HandleHeader* h, int value);
''', '')
edit(O + 'handler/handler_link.h', '#include "odbc/handles/handle_records.h"\n',
     '#include "odbc/api/handler_lock_request.h"\n#include "odbc/handles/handle_records.h"\n')
edit(O + 'handler/handler_protocol.cpp', '#include "odbc/handler/handler_protocol.h"\n',
     '#include "odbc/handler/handler_protocol.h"\n\n#include "odbc/api/handler_lock_request.h"\n')
edit(O + 'handler/handler_protocol.cpp', 'HandlerTiming& Timing() {', 'uint32_t HandlerLockWaitMs() { return Timing().lockWaitMs; }\n\nHandlerTiming& Timing() {')
edit(O + 'api/frame.cpp', '#include "odbc/handler/handler_link.h"\n#include "odbc/handler/handler_protocol.h"\n', '')
edit(O + 'api/frame.cpp', '#include "odbc/api/api_ids.h"\n', '#include "odbc/api/api_ids.h"\n#include "odbc/api/handler_lock_request.h"\n')
edit(O + 'api/frame.cpp', 'Timing().lockWaitMs', 'HandlerLockWaitMs()')

# 2. The handler task pauses the streams through its actions header, which the fetch side implements.
text = open(O + 'fetch/stream.h').read()
m = re.search(r'(// Handler task, before any work on the connection\'s server session:.*?\nvoid PauseStreams\(ConnectionRecord\* c\);\n)', text, re.S)
if not m: sys.exit('stream.h: no PauseStreams')
edit(O + 'fetch/stream.h', m.group(1), '')
edit(O + 'fetch/stream.h', '#include "odbc/handles/handle_records.h"\n',
     '#include "odbc/handler/handler_actions.h"\n#include "odbc/handles/handle_records.h"\n')
edit(O + 'handler/handler_actions.h', '''// A test's own work for a request code''', m.group(1) + '''
// A test's own work for a request code''')
edit(O + 'handler/handler_task.cpp', '#include "odbc/fetch/stream.h"\n', '')

# 3. A statement's kind belongs to its record: the enum moves down beside it.
text = open(O + 'statement/escape.h').read()
m = re.search(r'\nenum StatementKind : uint8_t \{.*?\n\};\n', text, re.S)
if not m: sys.exit('escape.h: no StatementKind')
edit(O + 'statement/escape.h', m.group(0), '')
rec = open(O + 'handles/handle_records.h').read()
anchor = re.search(r'\nnamespace zuk::odbc \{\n', rec)
if not anchor: sys.exit('handle_records.h: no namespace')
edit(O + 'handles/handle_records.h', anchor.group(0), anchor.group(0) + '''
// The kind of a statement's text (StatementRecord::kind), by its first word.''' + m.group(0))
edit(O + 'handler/reply.cpp', '#include "odbc/statement/escape.h"\n', '')

# 4. What the reply reader hands a statement's rows to: an interface header of the handler,
#    implemented by fetch/.
text = open(O + 'fetch/fetch.h').read()
shape = re.search(r'(?:// [^\n]*\n)*bool ShapeRowSqlda\(StatementRecord\* s\);\n', text)
unpack = re.search(r'(?:// [^\n]*\n)*int UnpackCurrentRow\(StatementRecord\* s, ConnectionRecord\* c, bool deliver\);\n', text)
if not shape or not unpack: sys.exit('fetch.h: no ShapeRowSqlda/UnpackCurrentRow')
calls = open(O + 'fetch/call_outputs.h').read()
deliver = re.search(r'(?:// [^\n]*\n)*void DeliverCallOutputs\(StatementRecord\* s\);\n', calls)
if not deliver: sys.exit('call_outputs.h: no DeliverCallOutputs')
write(O + 'handler/reply_actions.h', '''// What the reply reader hands a statement's rows to when an open, a fetch or a CALL's execute
// brought them: the fetch side (fetch/fetch.cpp, fetch/call_outputs.cpp) implements it, so
// that the reader needs nothing else above it.
#ifndef ZUK_ODBC_HANDLER_REPLY_ACTIONS_H
#define ZUK_ODBC_HANDLER_REPLY_ACTIONS_H

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

''' + shape.group(0) + unpack.group(0) + deliver.group(0) + '''
}  // namespace zuk::odbc

#endif
''')
edit(O + 'fetch/fetch.h', shape.group(0), '')
edit(O + 'fetch/fetch.h', unpack.group(0), '')
edit(O + 'fetch/fetch.h', '#include "odbc/handles/handle_records.h"\n',
     '#include "odbc/handler/reply_actions.h"\n#include "odbc/handles/handle_records.h"\n')
edit(O + 'fetch/call_outputs.h', deliver.group(0), '')
edit(O + 'fetch/call_outputs.h', '#include "odbc/handles/handle_records.h"\n',
     '#include "odbc/handler/reply_actions.h"\n#include "odbc/handles/handle_records.h"\n')
edit(O + 'handler/reply.cpp', '#include "odbc/fetch/call_outputs.h"\n', '')
edit(O + 'handler/reply.cpp', '#include "odbc/fetch/fetch.h"\n', '')
edit(O + 'handler/reply.cpp', '#include "odbc/handler/reply_read.h"\n',
     '#include "odbc/handler/reply_actions.h"\n#include "odbc/handler/reply_read.h"\n')

# 5. The walk of a record's data-at-execution buffers belongs to the descriptor records.
text = open(O + 'statement/param_data.h').read()
decl = re.search(r'(?:// [^\n]*\n)*DataAtExecBuffer\* DataAtExecBufferOf\(const DescRecord\* r, uint64_t set\);\n', text)
body_text = open(O + 'statement/param_data.cpp').read()
body = re.search(r'DataAtExecBuffer\* DataAtExecBufferOf\(const DescRecord\* r, uint64_t set\) \{\n.*?\n\}\n\n', body_text, re.S)
if not decl or not body: sys.exit('param_data: no DataAtExecBufferOf')
edit(O + 'statement/param_data.h', decl.group(0), '')
edit(O + 'statement/param_data.cpp', body.group(0), '')
drec = open(O + 'descriptors/descriptor_records.h').read()
end = drec.rindex('}  // namespace zuk::odbc')
write(O + 'descriptors/descriptor_records.h', drec[:end] + decl.group(0) + '\n' + drec[end:])
dcpp = open(O + 'descriptors/descriptor_records.cpp').read()
end = dcpp.rindex('}  // namespace zuk::odbc')
write(O + 'descriptors/descriptor_records.cpp', dcpp[:end] + body.group(0) + dcpp[end:])
edit(O + 'handler/request.cpp', '#include "odbc/statement/param_data.h"\n', '')

# The copies of the statement kinds that stood in for the enum where escape.h could not be
# included go: the enum is below them now.
edit(O + 'fetch/call_outputs.cpp', '''namespace {

constexpr uint8_t kKindCallReturn = 6;

}  // namespace

''', '')
edit(O + 'descriptors/descriptor_describe.cpp', '''constexpr uint8_t kKindSelect = 1;
constexpr uint8_t kKindCall = 5;
constexpr uint8_t kKindCallReturn = 6;
''', '')
edit(O + 'statement/param_data.cpp', 'constexpr int kStatePreparedQuery = 3;\nconstexpr uint8_t kKindSelect = 1;\n',
     'constexpr int kStatePreparedQuery = 3;\n')
edit(O + 'info/statement_info.cpp', 'constexpr char kReservedPrefix[] = "SQLCUR";\nconstexpr uint8_t kKindSelect = 1;\n',
     'constexpr char kReservedPrefix[] = "SQLCUR";\n')
