# The message catalogue: the zukmsgc tool compiles the English catalogue source into the
# catalogue file of the build tree (share/zuk/nls beside lib/, where the library looks when
# "NL CAT" names no directory); cmake/install.cmake installs the same file.
add_executable(zukmsgc ${CMAKE_SOURCE_DIR}/tools/zukmsgc.cpp ${CMAKE_SOURCE_DIR}/tools/catalogue_writer.cpp)
target_include_directories(zukmsgc PRIVATE ${CMAKE_SOURCE_DIR})

set(ZUK_NLS_DIR ${CMAKE_BINARY_DIR}/share/zuk/nls)
set(_zuk_cat_source ${CMAKE_SOURCE_DIR}/foundation/catalogue/zukmsg_us_EN.txt)
set(_zuk_cat_file ${ZUK_NLS_DIR}/zukmsg_us_EN.cat)
add_custom_command(OUTPUT ${_zuk_cat_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUK_NLS_DIR}
  COMMAND zukmsgc ${_zuk_cat_source} ${_zuk_cat_file}
  DEPENDS zukmsgc ${_zuk_cat_source}
  COMMENT "Compiling the message catalogue"
  VERBATIM)
add_custom_target(zuk_catalogue ALL DEPENDS ${_zuk_cat_file})
add_dependencies(ZUKVHS111 zuk_catalogue)
set(ZUK_CATALOGUE_FILE ${_zuk_cat_file})
# The library looks for its default catalogue where the install layout puts it relative to its
# own directory; in the build tree that is build/lib's share/zuk/nls unless the library
# directory was set deeper (the packaging build), where build-tree programs need "NL CAT".
get_filename_component(_zuk_build_nls "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${ZUK_LIBDIR_TO_NLS}" ABSOLUTE)
if(NOT _zuk_build_nls STREQUAL ZUK_NLS_DIR)
  message(STATUS "Library directory ${CMAKE_INSTALL_LIBDIR}: programs run from the build tree "
                 "find the catalogue only through \"NL CAT\" (${ZUK_NLS_DIR})")
endif()
