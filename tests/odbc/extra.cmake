# The driver's tests. zuk_odbc_tests calls the exported ODBC functions of libzukdrv32.so and
# reads the handle records behind the handles it gets. zuk_odbc_core_tests builds the driver's
# sources into the test itself, to reach what no ODBC function shows yet (posting, server
# texts, configured data sources). zuk_odbc_dm_tests goes through unixODBC's Driver Manager and
# never links the driver: the manager loads it.
target_link_libraries(zuk_odbc_tests PRIVATE zukdrv32)

file(GLOB _odbc_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/*.cpp)
file(GLOB _odbc_core_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/core/*.cpp)
add_executable(zuk_odbc_core_tests ${_odbc_core_tests} ${_odbc_sources}
               ${CMAKE_SOURCE_DIR}/tests/support/data_server.cpp)
target_include_directories(zuk_odbc_core_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zuk_odbc_core_tests PRIVATE ZUKVHS111 zukregistry GTest::gtest GTest::gtest_main
                      Threads::Threads ${CMAKE_DL_LIBS})
gtest_discover_tests(zuk_odbc_core_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  PROPERTIES ENVIRONMENT "ZUK_TEST_BIN=${CMAKE_BINARY_DIR}"
      ENVIRONMENT_MODIFICATION "ZUK_MODULE_PATH=set:${ZUK_TEST_MODULE_DIR}" DISCOVERY_TIMEOUT 60)

find_library(ZUK_LIBODBC odbc REQUIRED)
file(GLOB _odbc_dm_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/dm/*.cpp)
add_executable(zuk_odbc_dm_tests ${_odbc_dm_tests} ${CMAKE_SOURCE_DIR}/tests/support/data_server.cpp)
target_include_directories(zuk_odbc_dm_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zuk_odbc_dm_tests PRIVATE ${ZUK_LIBODBC} GTest::gtest GTest::gtest_main)
target_compile_definitions(zuk_odbc_dm_tests PRIVATE
  ZUK_DRIVER_PATH="$<TARGET_FILE:zukdrv32>")
add_dependencies(zuk_odbc_dm_tests zukdrv32 zukdatasrv ZUKSKT ZUKLCL zuk_catalogue)
gtest_discover_tests(zuk_odbc_dm_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60)

# The value conversions are internal to the driver (hidden in libzukdrv32.so): their unit
# tests build the conversion sources into the test program itself.
file(GLOB _convert_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/convert*.cpp)
target_sources(zuk_odbc_tests PRIVATE ${_convert_sources})

# The process tests start the test log task module by name: build it with them. The connect
# tests start the real data server, which reaches them over the TCP module.
add_dependencies(zuk_odbc_core_tests zuktestlog zukdatasrv ZUKSKT ZUKLCL)

# The test log task a second time, as libzuklog.so in a folder of its own: a process whose
# ZUK_MODULE_PATH names that folder (the Driver Manager tests, the isql they start) loads it
# in place of zuklog. The secrets test reads the records it keeps.
add_library(zuktestlog_as_zuklog SHARED ${CMAKE_CURRENT_LIST_DIR}/modules/zuktestlog.cpp)
target_link_libraries(zuktestlog_as_zuklog PRIVATE ZUKVHS111)
set_target_properties(zuktestlog_as_zuklog PROPERTIES OUTPUT_NAME zuklog
                      LIBRARY_OUTPUT_DIRECTORY ${ZUK_TEST_MODULE_DIR}/testlog)
add_dependencies(zuk_odbc_dm_tests zuktestlog_as_zuklog)
target_compile_definitions(zuk_odbc_dm_tests PRIVATE
  ZUK_TESTLOG_DIR="$<TARGET_FILE_DIR:zuktestlog_as_zuklog>")

# The applications test writes its registry with the demonstration set-up's own script.
target_compile_definitions(zuk_odbc_dm_tests PRIVATE ZUK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
