# The Windows builds' libraries. Debian ships LZ4, lodepng and libdeflate for Linux only:
# scripts/install-deps.sh fetches their Debian source packages into a cache
# outside the tree (VELMORA_SOURCE_CACHE), and they are compiled here with the
# cross compiler into the targets the Linux build finds with pkg-config.
set(VELMORA_SOURCE_CACHE "$ENV{HOME}/.cache/velmora/deb-src" CACHE PATH
    "Folder holding the lz4, lodepng and libdeflate Debian source packages")

# Unpacks the one <name>_*.orig.tar.* of the cache into the build tree and
# returns its top folder.
function(velmora_unpack_source name out)
  file(GLOB archives "${VELMORA_SOURCE_CACHE}/${name}_*.orig.tar.*")
  list(LENGTH archives n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "Need exactly one ${name}_*.orig.tar.* in ${VELMORA_SOURCE_CACHE} "
                        "(scripts/install-deps.sh fetches it), found ${n}")
  endif()
  set(dest ${CMAKE_BINARY_DIR}/deb-src/${name})
  if(NOT EXISTS ${dest}/.unpacked)
    file(REMOVE_RECURSE ${dest})
    file(ARCHIVE_EXTRACT INPUT ${archives} DESTINATION ${dest})
    file(TOUCH ${dest}/.unpacked)
  endif()
  file(GLOB top LIST_DIRECTORIES true "${dest}/*")
  list(FILTER top EXCLUDE REGEX "\\.unpacked$")
  set(${out} ${top} PARENT_SCOPE)
endfunction()

if(VELMORA_WIN32_PROGRAM)
  velmora_unpack_source(lz4 lz4_dir)
  add_library(velmora_lz4 STATIC ${lz4_dir}/lib/lz4.c)
  target_include_directories(velmora_lz4 SYSTEM PUBLIC ${lz4_dir}/lib)
  target_compile_options(velmora_lz4 PRIVATE -w)
  add_library(PkgConfig::LZ4 ALIAS velmora_lz4)

  velmora_unpack_source(lodepng lodepng_dir)
  # lodepng's sources are lodepng.cpp/.h; only the encoder is used.
  add_library(velmora_lodepng_src STATIC ${lodepng_dir}/lodepng.cpp)
  target_include_directories(velmora_lodepng_src SYSTEM PUBLIC ${lodepng_dir})
  target_compile_options(velmora_lodepng_src PRIVATE -w)
  add_library(velmora_lodepng INTERFACE)
  target_link_libraries(velmora_lodepng INTERFACE velmora_lodepng_src)

  velmora_unpack_source(libdeflate libdeflate_dir)
  # The deflate behind the PNG writer: the library's portable sources and its
  # x86 processor-feature probe.
  file(GLOB libdeflate_sources ${libdeflate_dir}/lib/*.c ${libdeflate_dir}/lib/x86/*.c)
  add_library(velmora_libdeflate STATIC ${libdeflate_sources})
  target_include_directories(velmora_libdeflate SYSTEM PUBLIC ${libdeflate_dir})
  target_compile_options(velmora_libdeflate PRIVATE -w)
  add_library(PkgConfig::LIBDEFLATE ALIAS velmora_libdeflate)

  if(VELMORA_OPENCL)
    # No OpenCL import library ships for mingw: one is made from the list of
    # the cl* functions the program calls; the headers are opencl-headers'.
    set(opencl_lib ${CMAKE_BINARY_DIR}/libOpenCL.dll.a)
    add_custom_command(OUTPUT ${opencl_lib}
      COMMAND ${VELMORA_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/platform/win32/OpenCL.def -l ${opencl_lib}
      DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/OpenCL.def)
    add_custom_target(velmora_opencl_implib DEPENDS ${opencl_lib})
    # Only the CL headers of the build machine, not its C library's.
    set(opencl_include ${CMAKE_BINARY_DIR}/opencl-include)
    file(MAKE_DIRECTORY ${opencl_include})
    file(CREATE_LINK /usr/include/CL ${opencl_include}/CL SYMBOLIC)
    add_library(OpenCL::OpenCL UNKNOWN IMPORTED)
    set_target_properties(OpenCL::OpenCL PROPERTIES IMPORTED_LOCATION ${opencl_lib}
                          INTERFACE_INCLUDE_DIRECTORIES ${opencl_include})
    add_dependencies(OpenCL::OpenCL velmora_opencl_implib)
  endif()
endif()
