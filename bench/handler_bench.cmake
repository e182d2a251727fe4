# The handler benchmark drives the driver's own hand-off to its handler task, so it is built
# from the driver's sources, as the driver's core tests are.
file(GLOB _odbc_bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/*.cpp)
target_sources(handler_bench PRIVATE ${_odbc_bench_sources})
target_link_libraries(handler_bench PRIVATE zukregistry ${CMAKE_DL_LIBS})
