# The change-data tests use the recording transport module and the test log task, loaded by
# name; the public headers are also compiled as C.
add_dependencies(zuk_cdc_tests ZUKKRUS zuklogrec)
add_executable(zuk_cdc_c_headers ${CMAKE_CURRENT_LIST_DIR}/c_headers.c)
set_target_properties(zuk_cdc_c_headers PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_cdc_c_headers PRIVATE ZUKVHS111)
add_test(NAME cdc_c_headers COMMAND zuk_cdc_c_headers)
add_dependencies(zuk_cdc_tests ZUKSKA ZUKSKT)
# ZUKSKA stands in for a module that lies outside the system: it is kept out of the library's
# directory (where a missing ZUKSKA is what the transport tests expect) and found through
# ZUK_MODULE_PATH by the change-data tests alone.
set(ZUK_CDC_MODULE_DIR ${ZUK_TEST_MODULE_DIR}/cdc)
set_target_properties(ZUKSKA PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZUK_CDC_MODULE_DIR})
target_compile_definitions(zuk_cdc_tests PRIVATE ZUK_CDC_MODULE_DIR="${ZUK_CDC_MODULE_DIR}")
# The older message form is also received over the local module.
add_dependencies(zuk_cdc_tests ZUKLCL)
add_executable(zuk_rulecodec_c_header ${CMAKE_CURRENT_LIST_DIR}/rulecodec_c_header.c)
set_target_properties(zuk_rulecodec_c_header PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_rulecodec_c_header PRIVATE ZUKVHS111)
add_test(NAME rulecodec_c_header COMMAND zuk_rulecodec_c_header)
# The apply target of the two-process tests, started by the tests from its build path.
add_dependencies(zuk_cdc_tests cdc_apply_peer)
target_compile_definitions(zuk_cdc_tests PRIVATE ZUK_CDC_APPLY_PEER="$<TARGET_FILE:cdc_apply_peer>")
# The apply target's log module is the recording test log task, built as zuklog.
add_dependencies(zuk_cdc_tests zuktestlog_as_zuklog)
target_compile_definitions(zuk_cdc_tests PRIVATE ZUK_TESTLOG_MODULE_DIR="${ZUK_TEST_MODULE_DIR}/testlog")
add_executable(zuk_capture_c_header ${CMAKE_CURRENT_LIST_DIR}/capture_c_header.c)
set_target_properties(zuk_capture_c_header PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_capture_c_header PRIVATE ZUKVHS111)
add_test(NAME capture_c_header COMMAND zuk_capture_c_header)
# The column repair exit of the tests stands in for a site's module: found like ZUKSKA.
set_target_properties(ZUKCRX1 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZUK_CDC_MODULE_DIR})
add_dependencies(zuk_cdc_tests ZUKCRX1)
