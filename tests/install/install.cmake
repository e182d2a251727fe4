# The installed layout, tried as a user would: tests/install/installed_query.sh installs this
# build into a temporary prefix, registers the installed driver with unixODBC from the installed
# template, starts the installed data server and runs a query through isql, with nothing of the
# build tree on any path. Plain builds only: a sanitized driver cannot load into isql.
if(NOT ZUK_SANITIZE)
  find_program(ZUK_ISQL isql REQUIRED)
  find_program(ZUK_ODBCINST odbcinst REQUIRED)
  add_test(NAME install_layout_query
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installed_query.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_SOURCE_DIR})
  set_tests_properties(install_layout_query PROPERTIES TIMEOUT 120)
endif()
