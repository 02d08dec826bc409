# One executable per source file; a tool that needs a library says so here.
foreach(src IN LISTS VELMORA_BUILDTOOL_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
endforeach()
