# The Debian packages (`cpack -G DEB` in a tree configured with the prefix /usr, which
# scripts/package.sh makes): zuk-odbc (the driver component and the registry conffile), zuk-qt
# (the Qt programs, recommended by zuk-odbc) and zuk-dev (the headers).
set(ZUK_DEB_ODBC zuk-odbc)
set(ZUK_DEB_QT zuk-qt)
set(ZUK_DEB_DEV zuk-dev)
set(ZUK_DEB_VERSION "${PROJECT_VERSION}-1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuk)
set(CPACK_PACKAGE_VENDOR "Qor")
set(CPACK_PACKAGE_CONTACT "zuk maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client side of the Lumi Vantrel remote SQL data server")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL driver conffile dev)
set(CPACK_COMPONENT_DRIVER_GROUP odbc)
set(CPACK_COMPONENT_CONFFILE_GROUP odbc)
set(CPACK_COMPONENT_DEV_GROUP dev)
set(CPACK_DEBIAN_ODBC_DESCRIPTION "ODBC driver for the Lumi Vantrel remote SQL data server
 zukdrv32, a unixODBC driver, with its services library ZUKVHS111, the transport modules
 ZUKLCL and ZUKSKT, the logger module zuklog, the message catalogue and the data server
 zukdatasrv. The driver is registered as ZUK in odbcinst.ini; its settings are in
 /etc/zuk/registry.reg.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Public C headers of the zuk services library
 The records and functions shared by the driver, its services library and its modules.")
set(_zuk_qt OFF)
if(TARGET zuklogindlg OR TARGET zukadmin)
  set(_zuk_qt ON)
  list(APPEND CPACK_COMPONENTS_ALL qt)
  set(CPACK_COMPONENT_QT_GROUP qt)
  set(CPACK_DEBIAN_QT_DESCRIPTION "Qt programs of the zuk ODBC driver
 The login dialog helper zuklogindlg and the settings utility zukadmin.")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION database)

set(CPACK_DEBIAN_ODBC_PACKAGE_NAME ${ZUK_DEB_ODBC})
# unixODBC and ICU are opened at run time (ICU by soname), so nothing links them: declared here
# (SQLite, which the data server links, comes from dpkg-shlibdeps).
set(CPACK_DEBIAN_ODBC_PACKAGE_DEPENDS "odbcinst, libodbc2, libicu72")
if(_zuk_qt)
  set(CPACK_DEBIAN_ODBC_PACKAGE_RECOMMENDS ${ZUK_DEB_QT})
endif()
set(_zuk_deb_dir ${CMAKE_BINARY_DIR}/debian)
set(ZUK_DEB_ODBCINST_TEMPLATE "${CMAKE_INSTALL_PREFIX}/${ZUK_INSTALL_SHAREDIR}/odbcinst.ini")
foreach(_s postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/${_s}.in ${_zuk_deb_dir}/${_s} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE ${_zuk_deb_dir}/conffiles "/etc/zuk/registry.reg\n")
set(CPACK_DEBIAN_ODBC_PACKAGE_CONTROL_EXTRA
    "${_zuk_deb_dir}/postinst;${_zuk_deb_dir}/postrm;${_zuk_deb_dir}/conffiles")
set(CPACK_DEBIAN_ODBC_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_QT_PACKAGE_NAME ${ZUK_DEB_QT})
set(CPACK_DEBIAN_QT_PACKAGE_DEPENDS "${ZUK_DEB_ODBC} (= ${ZUK_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZUK_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZUK_DEB_ODBC} (= ${ZUK_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE all)

include(CPack)
