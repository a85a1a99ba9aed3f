# qx_add_app_bundle(NAME <app name> [TARGET <target>] [INFO <Info-gnustep.plist template>] SOURCES <files...>):
# <app name>.app in the current build folder, laid out as GNUstep's NSBundle finds an
# application: the program (named <app name>) at its top, Resources/Info-gnustep.plist. The
# target is <app name> unless TARGET names another; its property QX_APP_DIR is the bundle folder.
function(qx_add_app_bundle)
  cmake_parse_arguments(A "" "NAME;TARGET;INFO" "SOURCES" ${ARGN})
  if(NOT A_TARGET)
    set(A_TARGET ${A_NAME})
  endif()
  if(NOT A_INFO)
    set(A_INFO ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info-gnustep-agent.plist.in)
  endif()
  set(app ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.app)
  add_executable(${A_TARGET} ${A_SOURCES})
  target_link_libraries(${A_TARGET} PRIVATE GNUstep::gui)
  set_target_properties(${A_TARGET} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${app} OUTPUT_NAME ${A_NAME}
    LINKER_LANGUAGE CXX QX_APP_DIR ${app})
  set(APP_NAME ${A_NAME})
  configure_file(${A_INFO} ${app}/Resources/Info-gnustep.plist @ONLY)
endfunction()
