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
    velmora_instruction_set_sources(${srcs})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_LIBS})
  endif()
endfunction()

# velmora_instruction_set_sources(<file>...)
# A file named *_avx2.cpp or *_avx512.cpp holds the code of one instruction
# set and is compiled for it as a whole (*_avx512vbmi.cpp: AVX-512 with its
# byte permutes, for the paths that need them): every function in it, the helpers and
# lambdas its kernels call included, then takes and returns vectors as the
# kernels pass them, at every optimisation level. (A helper compiled for
# another set than its caller expects vectors elsewhere: -Wpsabi names such
# calls.) Such a file runs only where the instruction-set switch
# (image/core/simd_level.h) allows its set. It defines only the functions its
# header declares: scripts/check_instruction_set_objects.sh holds its objects
# to that, so that no inline function of a shared header compiled for the wider
# set can stand in for the other files' copies.
#
# The one test of where the files are built for their sets (x86 with GCC or
# clang) is VELMORA_SIMD_SETS_BUILT, and every file of the project sees its
# answer as the definition VELMORA_SIMD_SETS: where it is not defined the
# per-set files compile to nothing and the kernels name none of their entry
# points (see simd_level.h). The ThreadSanitizer build, whose question is the
# workers' shared state, keeps the generic paths (GCC 12 reports its own
# AVX-512 intrinsics as reading uninitialised values under its
# instrumentation).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64|i[3-6]86|x86" AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$"
   AND NOT VELMORA_TSAN)
  set(VELMORA_SIMD_SETS_BUILT ON)
  add_compile_definitions(VELMORA_SIMD_SETS=1)
else()
  set(VELMORA_SIMD_SETS_BUILT OFF)
endif()
function(velmora_instruction_set_sources)
  if(NOT VELMORA_SIMD_SETS_BUILT)
    return()
  endif()
  foreach(f IN LISTS ARGN)
    if(f MATCHES "_avx2[.]cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;$<IF:$<CONFIG:Debug>,-O1,-O3>" SKIP_PRECOMPILE_HEADERS ON)
    elseif(f MATCHES "_avx512(vbmi)?[.]cpp$")
      set(opts "-mavx512f;-mavx512dq;-mavx512bw;-mavx512vl;-mavx2;-mfma")
      if(f MATCHES "vbmi[.]cpp$")
        list(APPEND opts -mavx512vbmi)
      endif()
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "${opts};$<IF:$<CONFIG:Debug>,-O1,-O3>"
                                  SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
