# The public message headers are C headers: a C program includes them, links the library and
# checks a few offsets and a round of encoding from the C side.
add_executable(zuk_messaging_c_headers ${CMAKE_CURRENT_LIST_DIR}/c_headers.c)
set_target_properties(zuk_messaging_c_headers PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_messaging_c_headers PRIVATE ZUKVHS111)
add_test(NAME messaging_c_headers COMMAND zuk_messaging_c_headers)

# The same for the transport headers.
add_executable(zuk_transport_c_header ${CMAKE_CURRENT_LIST_DIR}/transport_c_header.c)
set_target_properties(zuk_transport_c_header PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_transport_c_header PRIVATE ZUKVHS111)
add_test(NAME transport_c_header COMMAND zuk_transport_c_header)

# The sign-on cipher's tests compare it with OpenSSL's DES (test-only dependency).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(zuk_messaging_tests PRIVATE OpenSSL::Crypto)
