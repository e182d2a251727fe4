# zuk_under_prefix(<out> <dir>): an install directory as an absolute path, under
# CMAKE_INSTALL_PREFIX when it is relative. Used when configuring and at install time.
function(zuk_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
