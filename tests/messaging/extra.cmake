# The sign-on cipher's tests compare it with OpenSSL's DES (test-only dependency).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(zuk_messaging_tests PRIVATE OpenSSL::Crypto)
