# GNUstep::gui: compile and link flags from gnustep-config for Objective-C targets. GNUstep's
# headers come in with -isystem so that -Wall -Wextra judge only our own code.
# gk_add_framework(NAME <name> VERSION <v> IDENTIFIER <id> SOURCES <files...> RESOURCES_DIR <dir>)
# builds <name>.framework in the build tree the way GNUstep's NSBundle finds a framework from a
# class inside it: Versions/<v>/lib<name>.so, a generated NSFramework_<name> class that lists the
# framework's classes, Versions/Current and Resources links, Resources/Info-gnustep.plist.

find_program(GNUSTEP_CONFIG gnustep-config)

# gk_enable_objc(): GCC's Objective-C and Objective-C++ (the compilers of the C and C++ code:
# CMake's own search may take clang) and the GNUstep::gui target, for the calling folder.
macro(gk_enable_objc)
  set(CMAKE_OBJC_COMPILER ${CMAKE_C_COMPILER} CACHE FILEPATH "Objective-C compiler (GCC)" FORCE)
  set(CMAKE_OBJCXX_COMPILER ${CMAKE_CXX_COMPILER} CACHE FILEPATH "Objective-C++ compiler (GCC)" FORCE)
  enable_language(OBJC)
  enable_language(OBJCXX)
  gk_gnustep_target()
endmacro()

function(gk_gnustep_target)
  if(TARGET GNUstep::gui)
    return()
  endif()
  execute_process(COMMAND ${GNUSTEP_CONFIG} --objc-flags OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${GNUSTEP_CONFIG} --gui-libs OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  set(opts)
  set(incs)
  foreach(f IN LISTS cflags)
    if(f MATCHES "^-I(.+)$")
      if(NOT CMAKE_MATCH_1 STREQUAL "." AND IS_DIRECTORY ${CMAKE_MATCH_1})
        list(APPEND incs ${CMAKE_MATCH_1})
      endif()
    elseif(f MATCHES "^-D" OR f MATCHES "^-f" OR f STREQUAL "-pthread" OR f STREQUAL "-Wno-import")
      list(APPEND opts ${f})
    endif()
  endforeach()
  add_library(GNUstep::gui INTERFACE IMPORTED GLOBAL)
  target_include_directories(GNUstep::gui SYSTEM INTERFACE ${incs})
  target_compile_options(GNUstep::gui INTERFACE
    $<$<COMPILE_LANGUAGE:OBJC,OBJCXX>:${opts}>
    $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-call-cxx-cdtors>)
  set(link_libs)
  set(link_opts)
  foreach(f IN LISTS libs)
    if(f MATCHES "^-[lL]")
      list(APPEND link_libs ${f})
    else()
      list(APPEND link_opts ${f})
    endif()
  endforeach()
  target_link_options(GNUstep::gui INTERFACE ${link_opts})
  target_link_libraries(GNUstep::gui INTERFACE ${link_libs})
endfunction()

function(gk_add_framework)
  cmake_parse_arguments(F "" "NAME;VERSION;IDENTIFIER;RESOURCES_DIR" "SOURCES" ${ARGN})
  set(fw ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.framework)
  set(vdir ${fw}/Versions/${F_VERSION})

  # The class list of NSFramework_<name>: every @implementation that is not a category.
  set(classes)
  foreach(src IN LISTS F_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(STRINGS ${abs} impls REGEX "^@implementation[ \t]+[A-Za-z_0-9]+[ \t]*(:.*)?$")
    foreach(line IN LISTS impls)
      string(REGEX REPLACE "^@implementation[ \t]+([A-Za-z_0-9]+).*$" "\\1" cls "${line}")
      list(APPEND classes ${cls})
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
  endforeach()
  list(SORT classes)
  set(class_list "")
  foreach(cls IN LISTS classes)
    string(APPEND class_list "  @\"${cls}\",\n")
  endforeach()
  set(GK_FRAMEWORK_NAME ${F_NAME})
  set(GK_FRAMEWORK_VERSION ${F_VERSION})
  set(GK_FRAMEWORK_CLASSES "${class_list}")
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/NSFramework_${F_NAME}.m)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NSFramework.m.in ${gen} @ONLY)

  add_library(${F_NAME} SHARED ${F_SOURCES} ${gen})
  target_link_libraries(${F_NAME} PUBLIC GNUstep::gui)
  # CMake's Objective-C link rule sets no soname and no runpath; the C one does.
  set_target_properties(${F_NAME} PROPERTIES
    LINKER_LANGUAGE C
    LIBRARY_OUTPUT_DIRECTORY ${vdir}
    BUILD_RPATH ${vdir})

  set(GK_BUNDLE_IDENTIFIER ${F_IDENTIFIER})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info-gnustep.plist.in
    ${vdir}/Resources/Info-gnustep.plist @ONLY)
  file(CREATE_LINK ${F_VERSION} ${fw}/Versions/Current SYMBOLIC)
  file(CREATE_LINK Versions/Current/Resources ${fw}/Resources SYMBOLIC)
  file(CREATE_LINK Versions/Current/lib${F_NAME}.so ${fw}/lib${F_NAME}.so SYMBOLIC)
  set_target_properties(${F_NAME} PROPERTIES GK_FRAMEWORK_DIR ${fw} GK_RESOURCES_DIR ${vdir}/Resources)
endfunction()

# gk_link_framework(<target> <framework target>): links a program with a framework built by
# gk_add_framework, with a build runpath into its version folder (CMake derives a wrong one from
# the ".framework" path, and its Objective-C link rule writes none).
function(gk_link_framework target framework)
  get_target_property(fw ${framework} GK_FRAMEWORK_DIR)
  target_link_libraries(${target} PRIVATE ${framework})
  get_target_property(lang ${target} LINKER_LANGUAGE)
  if(NOT lang)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  endif()
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH TRUE)
  target_link_options(${target} PRIVATE "-Wl,-rpath,${fw}/Versions/Current")
endfunction()
