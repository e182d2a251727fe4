# Run at install time: writes the odbcinst.ini and registry templates for the prefix being
# installed into (CMAKE_INSTALL_PREFIX is the --prefix of `cmake --install` or CPack's), then
# installs the ones ZUK_T_FILES names into ZUK_T_DESTINATION (absolute, or under the prefix).
# ZUK_T_SOURCE, ZUK_T_WORK and the ZUK_T_*DIR install directories are set by the install rule.
function(zuk_registry_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

include("${ZUK_T_SOURCE}/../install_dirs.cmake")

# In a function, so that the prefix made absolute stays local to it.
function(zuk_install_templates)
  # A relative --prefix is taken from the directory `cmake --install` runs in, as CMake takes it.
  get_filename_component(CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  zuk_under_prefix(_driverdir "${ZUK_T_DRIVERDIR}")
  zuk_under_prefix(_libdir "${ZUK_T_LIBDIR_REL}")
  zuk_under_prefix(_nlsdir "${ZUK_T_NLSDIR_REL}")
  set(ZUK_T_DRIVER "${_driverdir}/libzukdrv32.so")
  zuk_registry_text(ZUK_T_LIBDIR "${_libdir}")
  zuk_registry_text(ZUK_T_NLSDIR "${_nlsdir}")
  configure_file("${ZUK_T_SOURCE}/odbcinst.ini.in" "${ZUK_T_WORK}/odbcinst.ini" @ONLY)
  configure_file("${ZUK_T_SOURCE}/registry.reg.in" "${ZUK_T_WORK}/registry.reg" @ONLY)

  set(_files)
  foreach(_f IN LISTS ZUK_T_FILES)
    list(APPEND _files "${ZUK_T_WORK}/${_f}")
  endforeach()
  zuk_under_prefix(_dest "${ZUK_T_DESTINATION}")
  file(INSTALL DESTINATION "${_dest}" TYPE FILE FILES ${_files}
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # file(INSTALL) lists what it installs for the install manifest in this function's scope.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
zuk_install_templates()
