# The logger tests call the buffer and output functions of the log task directly, and start a
# copy of the task with test seams (module zuklogseam) beside the real zuklog.
target_sources(zuk_logger_tests PRIVATE $<TARGET_OBJECTS:zuklog_core>)
target_include_directories(zuklogseam PRIVATE ${CMAKE_SOURCE_DIR})
target_sources(zuklogseam PRIVATE $<TARGET_OBJECTS:zuklog_core>)
add_dependencies(zuk_logger_tests zuklog zuklogseam)

# The logger configuration header is a C header.
add_executable(zuk_logger_c_header ${CMAKE_CURRENT_LIST_DIR}/logger_c_header.c)
set_target_properties(zuk_logger_c_header PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(zuk_logger_c_header PRIVATE ZUKVHS111)
add_test(NAME logger_c_header COMMAND zuk_logger_c_header)

# The event tests load the catalogue the build compiled.
target_compile_definitions(zuk_logger_tests PRIVATE ZUK_NLS_DIR="${ZUK_NLS_DIR}")
add_dependencies(zuk_logger_tests zuk_catalogue)

# The forwarder's tests start the stand-in event server.
add_dependencies(zuk_logger_tests zukevtsrv)
