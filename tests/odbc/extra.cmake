# The driver's tests. zuk_odbc_tests calls the exported ODBC functions of libzukdrv32.so and
# reads the handle records behind the handles it gets. zuk_odbc_core_tests builds the driver's
# sources into the test itself, to reach what no ODBC function shows yet (posting, server
# texts, configured data sources). zuk_odbc_dm_tests goes through unixODBC's Driver Manager and
# never links the driver: the manager loads it.
target_link_libraries(zuk_odbc_tests PRIVATE zukdrv32)

file(GLOB_RECURSE _odbc_core_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/core/*.cpp)
add_executable(zuk_odbc_core_tests ${_odbc_core_tests} ${ZUKDRV_SOURCES})
target_include_directories(zuk_odbc_core_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zuk_odbc_core_tests PRIVATE zuk_test_support ZUKVHS111 zukregistry GTest::gtest
                      GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
gtest_discover_tests(zuk_odbc_core_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  PROPERTIES ENVIRONMENT "ZUK_TEST_BIN=${CMAKE_BINARY_DIR}"
      ENVIRONMENT_MODIFICATION "ZUK_MODULE_PATH=set:${ZUK_TEST_MODULE_DIR}" DISCOVERY_TIMEOUT 60)

find_library(ZUK_LIBODBC odbc REQUIRED)
file(GLOB _odbc_dm_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/dm/*.cpp)
add_executable(zuk_odbc_dm_tests ${_odbc_dm_tests})
target_link_libraries(zuk_odbc_dm_tests PRIVATE zuk_test_support ${ZUK_LIBODBC} GTest::gtest GTest::gtest_main)
add_dependencies(zuk_odbc_dm_tests zukdrv32 zukdatasrv ZUKSKT ZUKLCL zuk_catalogue)
gtest_discover_tests(zuk_odbc_dm_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60)

# The value conversions are internal to the driver (hidden in libzukdrv32.so): their unit
# tests build the conversion sources into the test program itself.
file(GLOB _convert_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/convert/*.cpp)
target_sources(zuk_odbc_tests PRIVATE ${_convert_sources})

# The process tests start the test log task module by name: build it with them. The connect
# tests start the real data server, which reaches them over the TCP module.
add_dependencies(zuk_odbc_core_tests zuktestlog zukdatasrv ZUKSKT ZUKLCL)

# The recording log task as libzuklog.so (tests/support): the Driver Manager tests, and the
# isql they start, load it in place of zuklog; the secrets test reads the records it keeps.
add_dependencies(zuk_odbc_dm_tests zuktestlog_as_zuklog)

# The applications test writes its registry with the demonstration set-up's own script.
target_compile_definitions(zuk_odbc_dm_tests PRIVATE ZUK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
