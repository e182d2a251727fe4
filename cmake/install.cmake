# What `cmake --install` places (GNUInstallDirs, any prefix). Components: "driver" (the driver,
# the services library, the modules it loads by name, the catalogue, the data server and the
# templates in share/zuk), "qt" (the Qt programs), "dev" (the public headers), and "conffile"
# (the registry file in /etc/zuk, installed only when asked for by name, as the Debian package
# does). The deliverables are named one by one: test modules, fuzzers, benchmarks and test tools
# that share the build directories are never installed.
set_target_properties(zukdrv32 PROPERTIES INSTALL_RPATH "${ZUK_DRIVER_RUNPATH}")
set_target_properties(zuklog ZUKLCL ZUKSKT PROPERTIES INSTALL_RPATH "${ZUK_MODULE_RUNPATH}")
set_target_properties(zukdatasrv PROPERTIES INSTALL_RPATH "${ZUK_PROGRAM_RUNPATH}")

install(TARGETS zukdrv32 LIBRARY DESTINATION ${ZUK_INSTALL_DRIVERDIR} COMPONENT driver)
install(TARGETS ZUKVHS111 zuklog ZUKLCL ZUKSKT
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT driver)
install(TARGETS zukdatasrv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT driver)
install(FILES ${ZUK_CATALOGUE_FILE} DESTINATION ${ZUK_INSTALL_NLSDIR} COMPONENT driver)

# The templates name installed paths, so they are written at install time for the prefix
# actually installed into.
set(_zuk_template_vars "
  set(ZUK_T_SOURCE \"${CMAKE_SOURCE_DIR}/cmake/templates\")
  set(ZUK_T_WORK \"${CMAKE_BINARY_DIR}/install-templates\")
  set(ZUK_T_DRIVERDIR \"${ZUK_INSTALL_DRIVERDIR}\")
  set(ZUK_T_LIBDIR_REL \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZUK_T_NLSDIR_REL \"${ZUK_INSTALL_NLSDIR}\")")
install(CODE "${_zuk_template_vars}
  set(ZUK_T_FILES odbcinst.ini registry.reg)
  set(ZUK_T_DESTINATION \"${ZUK_INSTALL_SHAREDIR}\")" COMPONENT driver)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_templates.cmake COMPONENT driver)
install(CODE "${_zuk_template_vars}
  set(ZUK_T_FILES registry.reg)
  set(ZUK_T_DESTINATION /etc/zuk)" COMPONENT conffile EXCLUDE_FROM_ALL)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_templates.cmake COMPONENT conffile EXCLUDE_FROM_ALL)

# The Qt programs (built when Qt 6 Widgets is there; every directory is read before this file).
if(TARGET zuklogindlg)
  install(TARGETS zuklogindlg RUNTIME DESTINATION ${ZUK_INSTALL_HELPERDIR} COMPONENT qt)
endif()
if(TARGET zukadmin)
  set_target_properties(zukadmin PROPERTIES INSTALL_RPATH "${ZUK_PROGRAM_RUNPATH}")
  install(TARGETS zukadmin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT qt)
endif()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${ZUK_INSTALL_INCLUDEDIR}
        COMPONENT dev FILES_MATCHING PATTERN "*.h")

# The packages are described once every install rule is known.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/cmake/packaging.cmake)
