# velmora_layer(<target> DIRS <dir>... [EXCLUDE <regex>...] [LIBS <lib>...])
# One static library per layer, made from the .cpp files in the given folders
# and all their sub-folders. Sources whose path matches an EXCLUDE expression
# stay out (the program entry, and the body folder the build does not choose).
# A layer with no sources yet is an interface library, so that later layers
# can link it before it has code.
#
# The standard headers that most of the layers' files include are parsed once
# per layer instead of once per file (a quarter of the layers' compile time;
# the objects come out the same). A file compiled with code-generation options
# of its own (another processor's instructions, other checks) cannot take the
# layer's header and sets SKIP_PRECOMPILE_HEADERS beside those options. Not
# in the Windows builds: the cross compiler reads a precompiled header more
# slowly than it parses the headers.
set(VELMORA_LAYER_HEADERS <algorithm> <array> <atomic> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <limits>
    <string> <vector>)
function(velmora_layer target)
  cmake_parse_arguments(L "" "" "DIRS;EXCLUDE;LIBS" ${ARGN})
  set(srcs "")
  foreach(d IN LISTS L_DIRS)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  foreach(x IN LISTS L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  list(REMOVE_DUPLICATES srcs)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_LIBS})
    if(NOT WIN32)
      target_precompile_headers(${target} PRIVATE ${VELMORA_LAYER_HEADERS})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_LIBS})
  endif()
endfunction()
