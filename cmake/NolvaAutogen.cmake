# Sources are globbed. When the list of a target's sources changes, AUTOMOC
# in an existing build folder does not always notice new headers with
# Q_OBJECT (undefined vtables at link time). Forget the target's automoc
# time stamp whenever its source list changes, so moc runs over all of them.
function(nolva_refresh_autogen target)
  get_target_property(sources ${target} SOURCES)
  string(SHA1 hash "${sources}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.sha1)
  set(old "")
  if(EXISTS ${stamp})
    file(READ ${stamp} old)
  endif()
  if(NOT old STREQUAL hash)
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp
                ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}_autogen.dir/ParseCache.txt)
    file(WRITE ${stamp} "${hash}")
  endif()
endfunction()
