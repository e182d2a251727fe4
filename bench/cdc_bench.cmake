# The change-record benchmark sends into the tests' fault transport ZUKSKA (discard mode) and
# to the apply target cdc_apply_peer, and reuses the change-data tests' fixtures.
if(TARGET ZUKSKA)
  find_package(GTest REQUIRED)
  target_include_directories(cdc_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(cdc_bench PRIVATE GTest::gtest ${CMAKE_DL_LIBS})
  add_dependencies(cdc_bench ZUKSKA ZUKSKT cdc_apply_peer)
  target_compile_definitions(cdc_bench PRIVATE ZUK_CDC_MODULE_DIR="${CMAKE_BINARY_DIR}/testmodules/cdc"
                             ZUK_CDC_APPLY_PEER="$<TARGET_FILE:cdc_apply_peer>")
else()
  set_target_properties(cdc_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
