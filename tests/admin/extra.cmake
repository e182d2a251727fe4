# The settings utility's tests: the model's rules in the test itself, and the real program
# (offscreen, through its test hook) with the configuration dump that reads back what it wrote.
target_link_libraries(zuk_admin_tests PRIVATE zukadmin_model)
add_dependencies(zuk_admin_tests zukcfgdump)
if(TARGET zukadmin)
  add_dependencies(zuk_admin_tests zukadmin)
endif()
