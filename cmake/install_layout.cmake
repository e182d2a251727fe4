# The install layout. GNUInstallDirs gives the directories (lib/ or the multiarch library
# directory, share/, libexec/, include/, bin/); the driver goes to an odbc/ folder of the library
# directory, as ODBC drivers do on Debian. The relative paths from the library directory to the
# catalogue and to the helper programs are built into the services library and the driver, so
# that installed files find each other under any prefix; the RUNPATHs are $ORIGIN-relative.
include(GNUInstallDirs)

set(ZUK_DRIVERDIR "" CACHE STRING
    "Where the ODBC driver is installed, relative to the prefix (empty: the library directory's odbc/)")
if(ZUK_DRIVERDIR)
  set(ZUK_INSTALL_DRIVERDIR "${ZUK_DRIVERDIR}")
else()
  set(ZUK_INSTALL_DRIVERDIR "${CMAKE_INSTALL_LIBDIR}/odbc")
endif()
set(ZUK_INSTALL_NLSDIR "${CMAKE_INSTALL_DATADIR}/zuk/nls")
set(ZUK_INSTALL_HELPERDIR "${CMAKE_INSTALL_LIBEXECDIR}/zuk")
set(ZUK_INSTALL_SHAREDIR "${CMAKE_INSTALL_DATADIR}/zuk")
set(ZUK_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/zuk")

include(${CMAKE_CURRENT_LIST_DIR}/install_dirs.cmake)

# zuk_relative_install_dir(<out> <from> <to>): the path from install directory <from> to <to>,
# "." when they are the same.
function(zuk_relative_install_dir out from to)
  zuk_under_prefix(_from "${from}")
  zuk_under_prefix(_to "${to}")
  file(RELATIVE_PATH _rel "${_from}" "${_to}")
  string(REGEX REPLACE "/+$" "" _rel "${_rel}")
  if(_rel STREQUAL "")
    set(_rel ".")
  endif()
  set(${out} "${_rel}" PARENT_SCOPE)
endfunction()

zuk_relative_install_dir(ZUK_LIBDIR_TO_NLS "${CMAKE_INSTALL_LIBDIR}" "${ZUK_INSTALL_NLSDIR}")
zuk_relative_install_dir(ZUK_LIBDIR_TO_HELPERS "${CMAKE_INSTALL_LIBDIR}" "${ZUK_INSTALL_HELPERDIR}")
zuk_relative_install_dir(_zuk_driver_to_lib "${ZUK_INSTALL_DRIVERDIR}" "${CMAKE_INSTALL_LIBDIR}")
zuk_relative_install_dir(_zuk_bin_to_lib "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_LIBDIR}")
# The RUNPATHs of installed files: the driver and the programs find the services library from
# where they are; the modules beside it find it in their own directory.
set(ZUK_DRIVER_RUNPATH "$ORIGIN/${_zuk_driver_to_lib}")
set(ZUK_PROGRAM_RUNPATH "$ORIGIN/${_zuk_bin_to_lib}")
set(ZUK_MODULE_RUNPATH "$ORIGIN")

configure_file(${CMAKE_SOURCE_DIR}/cmake/install_layout.h.in
               ${CMAKE_BINARY_DIR}/generated/platform/install_layout.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
