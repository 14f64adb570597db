# vorn_add_plug_in(NAME [DIALOG] SOURCES source...)
#
# A plug-in program NAME built from the sources and linked with the host library (and,
# with DIALOG, the widget kit). `cmake --install` puts it into VORN_PLUG_IN_DIR, where the
# installed vorn finds it by itself; it finds the SDK's shared libraries from there through
# an $ORIGIN-relative run path. In the build tree run it with `vorn --plug-in PATH` or
# VORN_PLUG_IN_PATH.
function(vorn_add_plug_in name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DIALOG" "" "SOURCES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "vorn_add_plug_in(${name}): no SOURCES given")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorn_add_plug_in(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE Vorn::vorn)
  if(arg_DIALOG)
    target_link_libraries(${name} PRIVATE Vorn::mw)
  endif()
  file(RELATIVE_PATH to_lib "${VORN_PLUG_IN_DIR}" "${VORN_LIBRARY_DIR}")
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  install(TARGETS ${name} RUNTIME DESTINATION "${VORN_PLUG_IN_DIR}")
endfunction()
