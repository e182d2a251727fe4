# The server facilities' headers are C headers: a C program includes them and checks the
# layouts and accessors from the C side.
add_executable(zuk_server_c_headers ${CMAKE_CURRENT_LIST_DIR}/c_headers.c)
set_target_properties(zuk_server_c_headers PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_server_c_headers PRIVATE ZUKVHS111)
add_test(NAME server_c_headers COMMAND zuk_server_c_headers)
if(TARGET zuk_server_tests)
  # The tests that write through the log start the test log task module by name.
  add_dependencies(zuk_server_tests zuklogrec ZUKLCL)
endif()

# The same for the dispatcher's and the operator commands' headers.
add_executable(zuk_dispatch_c_header ${CMAKE_CURRENT_LIST_DIR}/dispatch_c_header.c)
set_target_properties(zuk_dispatch_c_header PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_dispatch_c_header PRIVATE ZUKVHS111)
add_test(NAME dispatch_c_header COMMAND zuk_dispatch_c_header)
