# Exit modules that must not sit beside the library: a WUQHRBAP without ApplyFilterRestart and
# the WUQAPLY stub, each in a directory of its own that a test puts on ZUK_MODULE_PATH.
set(ZUK_EXIT_MODULE_DIR ${CMAKE_BINARY_DIR}/test-modules)
add_library(zuk_hrb_nofilter SHARED ${CMAKE_CURRENT_SOURCE_DIR}/server/modules/WUQHRBAP.cpp)
target_compile_definitions(zuk_hrb_nofilter PRIVATE ZUK_WITHOUT_FILTER_RESTART)
set_target_properties(zuk_hrb_nofilter PROPERTIES OUTPUT_NAME WUQHRBAP
  LIBRARY_OUTPUT_DIRECTORY ${ZUK_EXIT_MODULE_DIR}/hrb-nofilter)
add_library(zuk_apply_stub SHARED ${CMAKE_CURRENT_SOURCE_DIR}/server/exit_modules/WUQAPLY.cpp)
set_target_properties(zuk_apply_stub PROPERTIES OUTPUT_NAME WUQAPLY
  LIBRARY_OUTPUT_DIRECTORY ${ZUK_EXIT_MODULE_DIR}/apply)
target_compile_definitions(zuk_server_tests PRIVATE
  ZUK_EXIT_MODULE_DIR="${ZUK_EXIT_MODULE_DIR}")
add_dependencies(zuk_server_tests zuk_hrb_nofilter zuk_apply_stub zuklogrec
  WUQHRBAP WUQFNKAP ZUKAVAX ZUKSECX)

# The exit, data-set and role headers are C headers.
add_executable(zuk_exits_c_headers ${CMAKE_CURRENT_SOURCE_DIR}/server/exits_c_headers.c)
set_target_properties(zuk_exits_c_headers PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_exits_c_headers PRIVATE ZUKVHS111)
add_test(NAME exits_c_headers COMMAND zuk_exits_c_headers)

# The change-data-only decision is taken once per process: each way of taking it runs in a
# process of its own.
add_executable(zuk_roles_process ${CMAKE_CURRENT_SOURCE_DIR}/server/roles/roles_process.cpp)
target_link_libraries(zuk_roles_process PRIVATE ZUKVHS111)
add_dependencies(zuk_roles_process zuk_apply_stub)
function(zuk_roles_case name cdc path)
  add_test(NAME roles_${name} COMMAND zuk_roles_process ${name})
  set(_mods "CDC_ONLY=unset:" "ZUK_MODULE_PATH=unset:")
  if(NOT cdc STREQUAL "-")
    set(_mods "CDC_ONLY=set:${cdc}" "ZUK_MODULE_PATH=unset:")
  endif()
  if(NOT path STREQUAL "-")
    list(REMOVE_ITEM _mods "ZUK_MODULE_PATH=unset:")
    list(APPEND _mods "ZUK_MODULE_PATH=set:${path}")
  endif()
  set_tests_properties(roles_${name} PROPERTIES ENVIRONMENT_MODIFICATION "${_mods}")
endfunction()
zuk_roles_case(cdc1 1 -)
zuk_roles_case(cdc0 0 -)
zuk_roles_case(cdctrue true -)
zuk_roles_case(cdcyes yes -)
zuk_roles_case(nostub - -)
zuk_roles_case(stub - ${ZUK_EXIT_MODULE_DIR}/apply)
