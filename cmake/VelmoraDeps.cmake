find_package(Threads REQUIRED)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/VelmoraWin32Deps.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)

# LZ4 (legacy block API) for the tracking swap files.
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)

# lodepng: only its encoder is used. Debian ships no pkg-config or CMake file.
find_path(LODEPNG_INCLUDE_DIR lodepng.h REQUIRED)
find_library(LODEPNG_LIBRARY lodepng REQUIRED)
add_library(velmora_lodepng INTERFACE)
target_include_directories(velmora_lodepng INTERFACE ${LODEPNG_INCLUDE_DIR})
target_link_libraries(velmora_lodepng INTERFACE ${LODEPNG_LIBRARY})

# libdeflate: the deflate behind the PNG writer's lodepng.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

if(NOT APPLE)
  find_package(X11 REQUIRED)
endif()

if(VELMORA_OPENCL)
  find_package(OpenCL REQUIRED)
endif()
