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
