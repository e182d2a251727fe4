# The tests' fixture library (see README.md): a running data server, the driver's registry file
# and unixODBC's files, a connected environment, and the recording log task. Every test program
# links it; it needs neither the services library nor the driver (the Driver Manager tests link
# neither), only the ODBC functions of whatever the test reaches the driver through, taken from
# its objects that the test uses.
add_library(zuk_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/odbc_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/odbc_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_log.cpp)
target_include_directories(zuk_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zuk_test_support PUBLIC GTest::gtest)
target_compile_definitions(zuk_test_support PRIVATE
  ZUK_DRIVER_PATH="$<TARGET_FILE:zukdrv32>"
  ZUK_TEST_MODULE_DIR="${ZUK_TEST_MODULE_DIR}"
  ZUK_TESTLOG_DIR="${ZUK_TEST_MODULE_DIR}/testlog")
target_link_libraries(zuk_test_support PUBLIC ${CMAKE_DL_LIBS})

# The recording log task: libzuktestlog.so among the test modules, loaded by name, and a second
# time as libzuklog.so in a folder of its own, which a process whose ZUK_MODULE_PATH names that
# folder loads in place of zuklog.
add_library(zuktestlog SHARED ${CMAKE_CURRENT_LIST_DIR}/modules/zuktestlog.cpp)
target_link_libraries(zuktestlog PRIVATE ZUKVHS111)
set_target_properties(zuktestlog PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZUK_TEST_MODULE_DIR})
add_library(zuktestlog_as_zuklog SHARED ${CMAKE_CURRENT_LIST_DIR}/modules/zuktestlog.cpp)
target_link_libraries(zuktestlog_as_zuklog PRIVATE ZUKVHS111)
set_target_properties(zuktestlog_as_zuklog PROPERTIES OUTPUT_NAME zuklog
                      LIBRARY_OUTPUT_DIRECTORY ${ZUK_TEST_MODULE_DIR}/testlog)

# The settings files for the tests that cannot link the library (the pyodbc tests).
add_executable(zuktestsettings ${CMAKE_CURRENT_LIST_DIR}/zuktestsettings.cpp)
target_link_libraries(zuktestsettings PRIVATE zuk_test_support)
