# One executable per source file; a tool that needs a library says so here.
foreach(src IN LISTS VELMORA_BUILDTOOL_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
endforeach()

# vmfont rasterises the font with FreeType; vmbitmap reads PNG with lodepng.
# Both are build-time only and use the build machine's libraries.
if(TARGET vmfont)
  find_package(Freetype REQUIRED)
  target_link_libraries(vmfont PRIVATE Freetype::Freetype)
endif()
# vmsample writes the sample star field with lodepng too.
foreach(tool vmbitmap vmsample)
  if(TARGET ${tool})
    find_path(VMBITMAP_LODEPNG_INCLUDE_DIR lodepng.h REQUIRED)
    find_library(VMBITMAP_LODEPNG_LIBRARY lodepng REQUIRED)
    target_include_directories(${tool} PRIVATE ${VMBITMAP_LODEPNG_INCLUDE_DIR})
    target_link_libraries(${tool} PRIVATE ${VMBITMAP_LODEPNG_LIBRARY})
  endif()
endforeach()
# vmicon makes the Windows icon from the window-manager picture.
if(TARGET vmicon)
  target_sources(vmicon PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../host/x11/application_icon.cpp)
  target_include_directories(vmicon PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
endif()
