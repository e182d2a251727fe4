# The message catalogue: the zukmsgc tool compiles the English catalogue source into the
# catalogue file of the build tree (share/zuk/nls beside lib/, where the library looks when
# "NL CAT" names no directory) and the same file is installed there.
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
install(FILES ${_zuk_cat_file} DESTINATION share/zuk/nls)
