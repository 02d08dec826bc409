# velmora_layer(<target> DIRS <dir>... [EXCLUDE <regex>...] [LIBS <lib>...])
# One static library per layer, made from the .cpp files in the given folders
# and all their sub-folders. Sources whose path matches an EXCLUDE expression
# stay out (the program entry, and the body folder the build does not choose).
# A layer with no sources yet is an interface library, so that later layers
# can link it before it has code.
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
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_LIBS})
  endif()
endfunction()
