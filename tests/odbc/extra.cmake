# The value conversions are internal to the driver (hidden in libzukdrv32.so): their unit
# tests build the conversion sources into the test program itself.
file(GLOB _convert_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/convert*.cpp)
target_sources(zuk_odbc_tests PRIVATE ${_convert_sources})
