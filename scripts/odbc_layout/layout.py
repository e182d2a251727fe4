#!/usr/bin/env python3
"""The driver's folders by concern: which file goes where, and the layering of the folders.
Run from the top of the tree:
   scripts/odbc_layout/layout.py layering  - lists and counts the includes that run against the layering (works on
                         the flat folder and on the folders)
   scripts/odbc_layout/layout.py check     - every source and header at the top of odbc/ has a folder
   scripts/odbc_layout/layout.py all       - the move from the flat folder: git mv into the folders, the paths
                         "odbc/NAME" rewritten across the tree, the CMake lists, the core tests
                         into the matching folders, the READMEs, and the cuts (cuts.py) of the
                         includes that ran against the layering
"""
import os, re, subprocess, sys

FOLDERS = {
    'api': 'api_entry.cpp api_ids.cpp api_ids.h frame.cpp frame.h pending_functions.cpp pending_functions.h '
           'char_result.cpp char_result.h attribute_values.h',
    'handles': 'handle_records.h handle_registry.cpp handle_registry.h handles.cpp handles.h environment_handles.cpp '
               'connection_handles.cpp statement_handles.cpp process_init.cpp process_state.cpp process_state.h '
               'control_pool_room.cpp control_pool_room.h',
    'connect': 'connect.cpp connect.h connect_attributes.cpp connect_attributes.h connect_message.cpp connect_message.h '
               'connection_functions.cpp connection_functions.h connection_string.cpp connection_string.h '
               'connection_texts.cpp connection_texts.h data_source_settings.cpp data_source_settings.h '
               'env_attributes.cpp env_attributes.h',
    'login_dialog': 'login_dialog_launch.cpp login_dialog_launch.h login_dialog_rules.cpp login_dialog_rules.h',
    'statement': 'execute.cpp execute.h param_data.cpp param_data.h binding.cpp binding.h transaction.cpp transaction.h '
                 'escape.cpp escape.h stmt_attributes.cpp stmt_attributes.h',
    'fetch': 'fetch.cpp fetch.h stream.cpp stream.h call_outputs.cpp call_outputs.h',
    'convert': 'convert.h convert_numeric.cpp convert_numeric.h convert_param.cpp convert_param_rows.cpp convert_result.cpp',
    'descriptors': 'descriptor_records.cpp descriptor_records.h descriptor_fields.cpp descriptor_functions.cpp '
                   'descriptor_functions.h descriptor_describe.cpp',
    'diagnostics': 'diag_records.cpp diag_records.h diag_read.cpp diag_read.h diag_text.cpp diag_text.h '
                   'message_lookup.cpp message_lookup.h',
    'handler': 'handler_actions.h handler_link.cpp handler_link.h handler_locks.cpp handler_locks.h handler_protocol.cpp '
               'handler_protocol.h handler_sessions.cpp handler_sessions.h handler_task.cpp handler_task.h '
               'server_session.cpp server_session.h request.cpp request.h reply.cpp reply.h reply_read.cpp reply_read.h',
    'catalog': 'catalog_api.cpp catalog_api.h catalog_delivery.cpp catalog_delivery.h catalog_functions.cpp '
               'catalog_functions.h catalog_queries.cpp catalog_queries.h catalog_rows.cpp catalog_rows.h',
    'info': 'driver_info.cpp driver_info.h functions.cpp statement_info.cpp statement_info.h data_sources.cpp',
}
# Low to high: a file may include its own folder's files and those of a lower or equal rank.
RANK = {'handles': 0, 'api': 0, 'diagnostics': 0, 'convert': 1, 'descriptors': 1, 'handler': 2,
        'statement': 3, 'fetch': 3, 'connect': 3, 'login_dialog': 3, 'catalog': 3, 'info': 3}
# The handle functions stand at the functions' level, the exported entry points over everything.
TOP = {'handles.cpp': 3, 'environment_handles.cpp': 3, 'connection_handles.cpp': 3, 'statement_handles.cpp': 3,
       'process_init.cpp': 3, 'api_entry.cpp': 4}
LOWER = {'convert', 'descriptors', 'diagnostics'}
HIGHER = {'statement', 'fetch', 'handler'}

WHERE = {name: folder for folder, names in FOLDERS.items() for name in names.split()}

def git(*args, out=False):
    r = subprocess.run(['git', *args], check=True, capture_output=True, text=True)
    return r.stdout

def driver_files():
    files = [f for f in git('ls-files', 'odbc').split() if re.fullmatch(r'odbc/[^/]+\.(cpp|h)', f)]
    return files

def check():
    missing = [f for f in driver_files() if os.path.basename(f) not in WHERE]
    for f in missing: print('no folder for', f)
    return 1 if missing else 0

def move():
    if check(): sys.exit(1)
    for f in driver_files():
        name = os.path.basename(f)
        os.makedirs('odbc/' + WHERE[name], exist_ok=True)
        git('mv', f, 'odbc/%s/%s' % (WHERE[name], name))
    pattern = re.compile(r'(?<![\w.-])odbc/(%s)\b' % '|'.join(re.escape(n) for n in sorted(WHERE, key=len, reverse=True)))
    STEM = {os.path.splitext(n)[0]: WHERE[n] for n in WHERE}
    stems = re.compile(r'(?<![\w.-])odbc/(%s)\.\*' % '|'.join(sorted(STEM, key=len, reverse=True)))
    for f in git('ls-files').split():
        if not re.search(r'\.(cpp|h|c|cmake|txt|md|sh|py)$', f) and os.path.basename(f) != 'CMakeLists.txt': continue
        if not os.path.isfile(f): continue
        try: text = open(f, encoding='utf-8').read()
        except UnicodeDecodeError: continue
        new = pattern.sub(lambda m: 'odbc/%s/%s' % (WHERE[m.group(1)], m.group(1)), text)
        new = stems.sub(lambda m: 'odbc/%s/%s.*' % (STEM[m.group(1)], m.group(1)), new)
        if new != text: open(f, 'w', encoding='utf-8').write(sort_includes(new))

def sort_includes(text):
    # Each run of quoted includes stays sorted by path, as the tree writes them.
    lines, out, run = text.split('\n'), [], []
    for line in lines + [None]:
        if line is not None and line.startswith('#include "'):
            run.append(line); continue
        out.extend(sorted(run)); run = []
        if line is not None: out.append(line)
    return '\n'.join(out)

def folder_of(path):
    parts = path.split('/')
    if len(parts) == 3 and parts[0] == 'odbc': return parts[1]
    if len(parts) == 2 and parts[0] == 'odbc': return WHERE.get(parts[1])
    return None

def rank(path):
    return TOP.get(os.path.basename(path), RANK.get(folder_of(path), -1))

def layering(verbose=False):
    files = [f for f in git('ls-files', 'odbc').split() if re.search(r'\.(cpp|h)$', f) and folder_of(f)]
    back, lower_higher = [], []
    for f in files:
        for m in re.finditer(r'#include "(odbc/[\w/]+\.h)"', open(f).read()):
            target = m.group(1)
            if folder_of(target) is None: continue
            if rank(f) < rank(target):
                back.append((f, target))
                if folder_of(f) in LOWER and folder_of(target) in HIGHER: lower_higher.append((f, target))
    for f, t in back: print('  %s -> %s' % (f, t))
    print('includes against the layering: %d (from conversions, descriptors or diagnostics into statements, '
          'fetch or the handler: %d)' % (len(back), len(lower_higher)))

def main():
    commands = {'check': check, 'move': move, 'layering': layering, 'cmake': cmake, 'tests': tests,
                'readmes': readmes, 'cuts': cuts, 'all': everything}
    sys.exit(commands[sys.argv[1]]() or 0)

# ---- the second part: CMake, tests, READMEs ----------------------------------------------------

TESTS = {  # tests/odbc/core/<name> -> tests/odbc/core/<folder>/<name>
    'handles': 'process_ut.cpp',
    'connect': 'connect_it.cpp connect_message_ut.cpp connection_records_ut.cpp connection_string_ut.cpp',
    'login_dialog': 'login_dialog_launch_ut.cpp login_dialog_rules_ut.cpp',
    'statement': 'attributes_ut.cpp binding_ut.cpp escape_ut.cpp execute_it.cpp param_data_it.cpp param_types_it.cpp statements_ut.cpp',
    'fetch': 'call_results_it.cpp fetch_params_it.cpp',
    'descriptors': 'describe_ut.cpp descriptor_copy_ut.cpp descriptor_fields_ut.cpp descriptor_records_ut.cpp',
    'diagnostics': 'diag_catalogue_ut.cpp diag_posting_ut.cpp',
    'handler': 'handler_ut.cpp reply_corpus_it.cpp request_ut.cpp',
    'catalog': 'catalog_functions_ut.cpp catalog_queries_ut.cpp catalog_rows_ut.cpp',
    'info': 'statement_info_ut.cpp data_sources_ut.cpp',
}
TEST_WHERE = {name: folder for folder, names in TESTS.items() for name in names.split()}

SOURCES_CMAKE = '''# The driver's sources, folder by folder (odbc/README.md tells what each holds and may include).
# The login dialog's folder also holds the helper program zuklogindlg (its own CMakeLists.txt):
# of it only the driver's side, login_dialog_*.cpp, is the driver's. The driver, its core tests
# and the handler benchmark are built from this one list.
set(ZUK_ODBC_FOLDERS api handles connect statement fetch convert descriptors diagnostics handler
    catalog info)
file(GLOB ZUKDRV_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/*.cpp
     ${CMAKE_SOURCE_DIR}/odbc/login_dialog/login_dialog_*.cpp)
foreach(_folder ${ZUK_ODBC_FOLDERS})
  file(GLOB _folder_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/${_folder}/*.cpp)
  list(APPEND ZUKDRV_SOURCES ${_folder_sources})
endforeach()
'''

def replace(path, old, new):
    text = open(path).read()
    if old not in text: sys.exit('%s: not found: %s' % (path, old))
    open(path, 'w').write(text.replace(old, new))

def cmake():
    open('odbc/sources.cmake', 'w').write(SOURCES_CMAKE)
    replace('CMakeLists.txt', 'file(GLOB ZUKDRV_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/*.cpp)\n',
            'include(${CMAKE_SOURCE_DIR}/odbc/sources.cmake)\n')
    replace('tests/odbc/extra.cmake', 'file(GLOB _odbc_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/*.cpp)\n', '')
    replace('tests/odbc/extra.cmake', '${_odbc_core_tests} ${_odbc_sources}', '${_odbc_core_tests} ${ZUKDRV_SOURCES}')
    replace('tests/odbc/extra.cmake', 'file(GLOB _odbc_core_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/core/*.cpp)',
            'file(GLOB_RECURSE _odbc_core_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/core/*.cpp)')
    replace('tests/odbc/extra.cmake', '${CMAKE_SOURCE_DIR}/odbc/convert*.cpp', '${CMAKE_SOURCE_DIR}/odbc/convert/*.cpp')
    replace('bench/handler_bench.cmake', 'file(GLOB _odbc_bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/*.cpp)\n'
            'target_sources(handler_bench PRIVATE ${_odbc_bench_sources})', 'target_sources(handler_bench PRIVATE ${ZUKDRV_SOURCES})')
    # The helper program takes the rules from beside it now.
    replace('odbc/login_dialog/CMakeLists.txt', '${CMAKE_SOURCE_DIR}/odbc/login_dialog/login_dialog_rules.cpp', 'login_dialog_rules.cpp')

def tests():
    for name, folder in TEST_WHERE.items():
        src = 'tests/odbc/core/' + name
        if not os.path.exists(src): print('no test', src); continue
        os.makedirs('tests/odbc/core/' + folder, exist_ok=True)
        git('mv', src, 'tests/odbc/core/%s/%s' % (folder, name))
    left = [f for f in os.listdir('tests/odbc/core') if f.endswith('.cpp')]
    for f in left: print('test without a folder:', f)
    for f in git('ls-files', 'tests/odbc/core').split():
        if not f.endswith('.cpp'): continue
        text = open(f).read()
        new = re.sub(r'#include "(core_fixture|login_dialog_support|descriptor_support|handler_support|process_support)\.h"',
                     r'#include "core/\1.h"', text)
        if new != text: open(f, 'w').write(new)


READMES = {
'api': '''# odbc/api: the exported entry points and the frame

- `api_entry.cpp`: every exported ODBC function (`SQLFetch`, `SQLConnect`, ...), a thin C entry
  point that hands its arguments to the work of its folder below. Start here to find any
  function's road.
- `frame.h/.cpp`: the frame every function's work runs in: handle checks through the registry,
  handle locks (one asked of the connection's handler task through `handler_lock_request.h`
  when the handler holds it), the exit, the parent walks and the driver's trace lines.
- `api_ids.h/.cpp`: the function ids and their names; `char_result.h/.cpp`: the one rule for
  character results; `attribute_values.h`: what the attribute functions share;
  `pending_functions.h/.cpp`: the functions not built yet.

May include: handles/ and diagnostics/ (the frame's layer). `api_entry.cpp` alone stands over
everything and includes the functions' headers of every folder.
''',
'handles': '''# odbc/handles: handles, their records and the handle registry

- `handle_records.h`: the four handle records (environment, connection, statement, descriptor)
  as the driver keeps them in the control pool.
- `handle_registry.h/.cpp`: the registry of the records handed out, behind every handle check.
- `process_state.h/.cpp`, `process_init.cpp`: the process-wide state, its initialisation for the
  first environment and its shutdown with the last; `control_pool_room.h/.cpp`: room in the
  control pool for connections and sessions.
- `handles.h/.cpp` (SQLAllocHandle, SQLFreeHandle, SQLFreeStmt) and `environment_handles.cpp`,
  `connection_handles.cpp`, `statement_handles.cpp`: the life of each kind of handle.

May include: api/ (the frame) and diagnostics/. The records, the registry and the process state
include nothing of the driver above them; the handle functions (handles.cpp and the
`*_handles.cpp`) stand at the functions' level and may include what they set up (handler/,
connect/, statement/, descriptors/).
''',
'connect': '''# odbc/connect: environments, connections and connecting

- `connection_functions.h/.cpp`: SQLConnect, SQLDriverConnect and SQLDisconnect on the
  application's thread (`SQLConnect`'s road starts here from api/api_entry.cpp).
- `connect.h/.cpp`: connecting and disconnecting on the connection's handler task;
  `connect_message.h/.cpp`: the connect request and its reply.
- `connection_string.h/.cpp`: connection strings; `data_source_settings.h/.cpp`: the data
  source of a connection; `connection_texts.h/.cpp`: the texts a connection keeps.
- `connect_attributes.h/.cpp`, `env_attributes.h/.cpp`: connection and environment attributes.

May include: api/, handles/, diagnostics/, handler/ (the handler task it connects on),
login_dialog/.
''',
'login_dialog': '''# odbc/login_dialog: the login dialog

- `login_dialog_launch.h/.cpp`: the driver's side: starting the helper program without a shell,
  the byte protocol to it, its answer.
- `login_dialog_rules.h/.cpp`: the dialog's rules and the driver-helper protocol, free of any
  toolkit: shared by the driver and the helper.
- `zuklogindlg.cpp`, `test_hook.h/.cpp`, `CMakeLists.txt`: the helper program zuklogindlg (Qt 6
  Widgets), which is not part of the driver.

May include: api/ (the driver's side). The rules include nothing of the driver: the helper
builds them on their own.
''',
'statement': '''# odbc/statement: statements

- `execute.h/.cpp`: SQLPrepare, SQLExecute, SQLExecDirect, SQLNativeSql, and the handler's
  prepare and execute.
- `param_data.h/.cpp`: data at execution (SQLParamData, SQLPutData).
- `binding.h/.cpp`: SQLBindCol and SQLBindParameter.
- `transaction.h/.cpp`: SQLEndTran and the handler's commit and rollback.
- `escape.h/.cpp`: escape clauses and the classification of statement texts.
- `stmt_attributes.h/.cpp`: statement attributes.

May include: api/, handles/, diagnostics/, convert/, descriptors/, handler/, and fetch/ (an
execute that opens a result set).
''',
'fetch': '''# odbc/fetch: results

- `fetch.h/.cpp`: SQLFetch, SQLFetchScroll and SQLGetData (`SQLFetch`'s road starts here from
  api/api_entry.cpp): the held block of rows, the next block asked of the handler task, the
  delivery of a row through the conversions (convert/).
- `stream.h/.cpp`: streamed result sets: the fetch-ahead task and its queue.
- `call_outputs.h/.cpp`: the output parameters of a CALL, delivered like a row.

May include: api/, handles/, diagnostics/, convert/, descriptors/, handler/, statement/,
catalog/ (a catalog function's rows are rewritten as they are delivered).
''',
'convert': '''# odbc/convert: the value conversions

- `convert.h`: the conversions' interface: one SQL value of an SQLDA entry into an application
  buffer, one application parameter value into its argument entry.
- `convert_result.cpp`: results (SQL to C); `convert_param.cpp`, `convert_param_rows.cpp`:
  parameters and the parameter rows of a request (C to SQL).
- `convert_numeric.h/.cpp`: the number helpers (128-bit words, packed decimals, number texts).

May include: handles/, diagnostics/, descriptors/ (the records whose values they convert).
Never statement/, fetch/ or the handler task: the conversions are handed what they convert.
''',
'descriptors': '''# odbc/descriptors: descriptors

- `descriptor_records.h/.cpp`: the descriptor records in the control pool (find, create, drop,
  names, data-at-execution buffers).
- `descriptor_fields.cpp` (SQLGetDescField, SQLSetDescField), `descriptor_functions.h/.cpp`
  (SQLGetDescRec, SQLSetDescRec, SQLCopyDesc), `descriptor_describe.cpp` (SQLDescribeCol,
  SQLDescribeParam, SQLColAttribute).

May include: api/, handles/, diagnostics/, convert/. Never statement/, fetch/ or the handler
task.
''',
'diagnostics': '''# odbc/diagnostics: diagnostics and message texts

- `diag_records.h/.cpp`: the SQLSTATE vocabulary, posting and clearing the records of a handle.
- `diag_read.h/.cpp`: SQLGetDiagRec, SQLGetDiagField and SQLError.
- `diag_text.h/.cpp`: the texts, composed when they are read; `message_lookup.h/.cpp`: the
  message catalogue.

May include: api/ (the frame) and handles/. Never anything above: every folder posts
diagnostics.
''',
'handler': '''# odbc/handler: the connection's handler task and the server dialogue

- `handler_task.h/.cpp`: the handler task ZUKCLIH of a connection: its sessions, its requests,
  the reply reading on its thread; `handler_actions.h`: the work behind its requests, done by
  the folders above (connect/, statement/, fetch/), which implement it.
- `handler_link.h/.cpp`: the API side's link to the task (start, stop, requests);
  `handler_sessions.h/.cpp`: the API threads' sessions to it; `handler_protocol.h/.cpp`: what
  they say to each other; `handler_locks.h/.cpp`: lock grants by the handler.
- `server_session.h/.cpp`: the connection's session to the data server; `request.h/.cpp`: the
  SQL requests; `reply.h/.cpp`, `reply_read.h/.cpp`: reading and checking the replies.

May include: api/, handles/, diagnostics/, convert/, descriptors/. What it asks of the folders
above goes through `handler_actions.h` and `reply_actions.h`, which they implement.
''',
'catalog': '''# odbc/catalog: the catalog functions

- `catalog_api.h/.cpp`: SQLTables, SQLColumns, SQLProcedures and the others: the three frames
  of a catalog function.
- `catalog_functions.h/.cpp`: the arguments; `catalog_queries.h/.cpp`: the query texts;
  `catalog_rows.h/.cpp`: the rows rewritten into the form ODBC prescribes;
  `catalog_delivery.h/.cpp`: the delivery of a rewritten column.

May include: api/, handles/, diagnostics/, convert/, statement/, fetch/ (a catalog function
runs a query and fetches it).
''',
'info': '''# odbc/info: driver and statement information

- `driver_info.h/.cpp`: SQLGetInfo; `functions.cpp`: SQLGetFunctions; `data_sources.cpp`:
  SQLDataSources, the configuration's data sources one by one.
- `statement_info.h/.cpp`: cursor names, parameter and column counts, row counts, and SQLCancel.

May include: api/, handles/, diagnostics/, descriptors/, handler/, statement/.
''',
}

TOP_README = '''# odbc: the ODBC driver zukdrv32

The driver's sources by concern, one folder each (its README.md tells what it holds and may
include). The build takes them from `sources.cmake`.

| folder | what it holds |
| --- | --- |
| `api/` | the exported entry points (`api_entry.cpp`) and the frame every function runs in |
| `handles/` | handles, their records, the handle registry, the process state |
| `connect/` | environments, connections and connecting: connection strings, data sources, attributes |
| `login_dialog/` | the login dialog: the driver's side and the helper program zuklogindlg |
| `statement/` | prepare, execute, parameters, binding, data at execution, transactions, escapes |
| `fetch/` | fetch, streaming, the delivery of rows and of a CALL's outputs |
| `convert/` | the value conversions, both ways |
| `descriptors/` | descriptors and their records |
| `diagnostics/` | diagnostic records and message texts |
| `handler/` | the connection's handler task, its sessions, and the dialogue with the data server |
| `catalog/` | the catalog functions |
| `info/` | driver and statement information |

Roads through it:
- `SQLFetch`: `api/api_entry.cpp` -> `fetch/fetch.cpp` (`Fetch`): the held block of rows; a row
  delivered through `convert/convert_result.cpp`; the next block asked of the handler task
  (`handler/handler_link.cpp`, request `kHrFetch`), which sends it (`handler/request.cpp`) and
  reads the reply (`handler/reply.cpp`); a streamed result from the queue of `fetch/stream.cpp`.
- `SQLConnect`: `api/api_entry.cpp` -> `connect/connection_functions.cpp` (`Connect`): the data
  source (`connect/data_source_settings.cpp`), the login dialog when asked
  (`login_dialog/login_dialog_launch.cpp`), the handler task started
  (`handler/handler_link.cpp`) and asked to connect (`kHrConnect`), which it does in
  `connect/connect.cpp` with the messages of `connect/connect_message.cpp`.

Layers, low to high: the base (`handles/` records and registry, `api/` frame, `diagnostics/`);
the values (`convert/`, `descriptors/`); the server dialogue (`handler/`); the functions
(`statement/`, `fetch/`, `connect/`, `login_dialog/`, `catalog/`, `info/`, and the handle
functions of `handles/`); the entry points (`api/api_entry.cpp`). A file includes its own
layer and those below; where a lower layer needs work done above it, an interface header of the
lower layer (`handler/handler_actions.h`, `handler/reply_actions.h`,
`api/handler_lock_request.h`) declares it and the layer above implements it.
'''

def readmes():
    for folder, text in READMES.items():
        open('odbc/%s/README.md' % folder, 'w').write(text)
    open('odbc/README.md', 'w').write(TOP_README)

def everything():
    if check(): return 1
    move(); cmake(); tests(); readmes(); cuts()
    git('add', '-A')

def cuts():
    # The cuts of the includes that ran against the layering, on the folders (cuts.py beside).
    subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'cuts.py')], check=True)

main()
