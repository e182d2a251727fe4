# The data server's tests drive its core library directly (unit tests) and start the built
# program (integration tests), whose path they take from ZUK_TEST_BIN.
target_link_libraries(zuk_peers_tests PRIVATE zukdatasrv_core)
add_dependencies(zuk_peers_tests zukdatasrv)

# The catalog tests send the catalog functions' queries as the driver builds them.
target_sources(zuk_peers_tests PRIVATE ${CMAKE_SOURCE_DIR}/odbc/catalog/catalog_queries.cpp)
target_include_directories(zuk_peers_tests PRIVATE ${CMAKE_SOURCE_DIR})
