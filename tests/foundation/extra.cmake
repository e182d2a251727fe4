# The catalogue tests read the image functions and the catalogue writer directly (on buffers
# of exact size, so that the address sanitizer sees any read outside an image), scan the
# source tree for the codes the library posts, and load the catalogue the build compiled.
target_sources(zuk_foundation_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/foundation/catalogue_image.cpp
  ${CMAKE_SOURCE_DIR}/foundation/catalogue_builtin.cpp
  ${CMAKE_SOURCE_DIR}/tools/catalogue_writer.cpp)
target_compile_definitions(zuk_foundation_tests PRIVATE
  ZUK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  ZUK_NLS_DIR="${ZUK_NLS_DIR}")
add_dependencies(zuk_foundation_tests zuk_catalogue)

# The configuration tests make their registry fixtures with the settings store's writer, and
# dump records with the formatter of the zukcfgdump tool, which is built beside them.
target_sources(zuk_foundation_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tools/config_dump.cpp)
target_link_libraries(zuk_foundation_tests PRIVATE zukregistry)
add_executable(zukcfgdump ${CMAKE_CURRENT_SOURCE_DIR}/tools/zukcfgdump.cpp
                          ${CMAKE_CURRENT_SOURCE_DIR}/tools/config_dump.cpp)
target_include_directories(zukcfgdump PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zukcfgdump PRIVATE ZUKVHS111)

# The configuration headers are C headers: a C program reads a record through them.
add_executable(zuk_config_c_header ${CMAKE_CURRENT_SOURCE_DIR}/foundation/config_c_header.c)
set_target_properties(zuk_config_c_header PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_config_c_header PRIVATE ZUKVHS111)
add_test(NAME config_c_header COMMAND zuk_config_c_header)
# The log-call tests start the test log task module by name: build it with them.
add_dependencies(zuk_foundation_tests zuklogrec)
