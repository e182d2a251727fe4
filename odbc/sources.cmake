# The driver's sources, folder by folder (odbc/README.md tells what each holds and may include).
# The login dialog's folder also holds the helper program zuklogindlg (its own CMakeLists.txt):
# of it only the driver's side, login_dialog_*.cpp, is the driver's. The driver, its core tests
# and the handler benchmark are built from this one list.
set(ZUK_ODBC_FOLDERS api handles connect statement fetch convert descriptors diagnostics handler
    catalog info)
file(GLOB ZUKDRV_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/*.cpp
     ${CMAKE_SOURCE_DIR}/odbc/login_dialog/login_dialog_*.cpp)
foreach(_folder ${ZUK_ODBC_FOLDERS})
  file(GLOB _folder_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/${_folder}/*.cpp)
  list(APPEND ZUKDRV_SOURCES ${_folder_sources})
endforeach()
