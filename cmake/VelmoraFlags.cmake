# Results truncate toward zero in many places: they must not change with the
# compiler, so no contraction into fused multiply-adds and no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wno-unused-parameter)
# A warning in our own sources fails the build. Third-party headers come from
# system folders, where compilers report nothing. The notes on how vector
# arguments are passed (-Wpsabi) stay on: a function compiled for a narrower
# instruction set than the vectors it takes or returns is called with another
# convention than it expects.
option(VELMORA_WERROR "Treat warnings in Velmora's own sources as errors" ON)
if(VELMORA_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# velmora_sanitized_kernels(<file>...)
# The sanitizer build compiles unoptimised, which keeps its build short. The
# arithmetic kernels its tests spend most of their time in compile at -O1, as
# the AddressSanitizer's documentation advises for speed: every access the
# optimiser keeps is still checked, and the unit tests' run takes a quarter to
# a third less time for about 35 CPU-s more build. They do without the
# layer's precompiled header, which was made at -O0. (The CIELAB rows stay
# unoptimised: at -O1 they alone take a minute to compile.)
# Source properties hold in the folder that makes the target.
function(velmora_sanitized_kernels)
  if(VELMORA_SANITIZE)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O1)
    set_property(SOURCE ${ARGN} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

if(VELMORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (use the 'fuzz' preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VELMORA_FUZZING=1)
endif()

# The OpenCL build's definitions go only to the files that include the OpenCL
# headers or choose between the two builds, so that every other file compiles
# exactly as in the build without OpenCL (a compiler cache serves both).
# Source properties hold in the folder that makes the target.
set(VELMORA_OPENCL_DEFINITIONS VELMORA_WITH_OPENCL=1 CL_TARGET_OPENCL_VERSION=120)
function(velmora_opencl_sources)
  if(VELMORA_OPENCL)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS ${VELMORA_OPENCL_DEFINITIONS})
    get_target_property(include OpenCL::OpenCL INTERFACE_INCLUDE_DIRECTORIES)
    # The compiler's own folders stay out (a source's folders are not filtered
    # as a target's are, and -isystem /usr/include breaks the C++ headers).
    if(include)
      list(REMOVE_ITEM include ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    endif()
    if(include)
      set_property(SOURCE ${ARGN} APPEND PROPERTY INCLUDE_DIRECTORIES ${include})
    endif()
  endif()
endfunction()
function(velmora_opencl_target target)
  if(VELMORA_OPENCL)
    target_compile_definitions(${target} PRIVATE ${VELMORA_OPENCL_DEFINITIONS})
    target_link_libraries(${target} PRIVATE OpenCL::OpenCL)
  endif()
endfunction()

set(THREADS_PREFER_PTHREAD_FLAG ON)

if(WIN32)
  # The POSIX calls the shared layers make, given Win32 bodies in velmora_host.
  add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/platform/win32/host/posix_win32.h")
endif()
