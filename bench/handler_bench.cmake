# The handler benchmark drives the driver's own hand-off to its handler task, so it is built
# from the driver's sources, as the driver's core tests are.
target_sources(handler_bench PRIVATE ${ZUKDRV_SOURCES})
target_link_libraries(handler_bench PRIVATE zukregistry ${CMAKE_DL_LIBS})
