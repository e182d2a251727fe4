# The pyodbc tests: Debian's python3 with python3-pyodbc and python3-pytest runs tests/python
# against this build's driver and data server, through unixODBC. pytest's own exit code for a
# run that collected nothing (5) fails the test like any other non-zero code, and conftest.py
# turns it into a failure for a run outside CTest too. In a sanitizer build the driver needs
# the sanitizer runtime first in the interpreter's process, which LD_PRELOAD puts there.
find_program(ZUK_PYTHON3 NAMES python3 HINTS /usr/bin REQUIRED)
set(_py_env "ZUK_TEST_BIN=${CMAKE_BINARY_DIR}" "PYTHONDONTWRITEBYTECODE=1")
set(_py_runtime "")
if(ZUK_SANITIZE MATCHES "address")
  set(_py_runtime libasan.so)
  # The interpreter's own allocations are not ours to judge.
  list(APPEND _py_env "ASAN_OPTIONS=detect_leaks=0")
elseif(ZUK_SANITIZE MATCHES "thread")
  set(_py_runtime libtsan.so)
endif()
if(_py_runtime)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_py_runtime}
                  OUTPUT_VARIABLE _py_runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND _py_env "LD_PRELOAD=${_py_runtime_path}")
endif()
add_test(NAME python_pyodbc
  COMMAND ${ZUK_PYTHON3} -m pytest -p no:cacheprovider -q -rfE
          --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(python_pyodbc PROPERTIES ENVIRONMENT "${_py_env}" TIMEOUT 300)
