# The program's pictures go in as raw pixels drawn from the SVG sources at build time, at the
# sizes they are shown at (and twice that for dense screens), stored uncompressed: no SVG
# code (about a megabyte resident for the program's whole life) and no image decoding.
set(halvex_icon_dir ${CMAKE_BINARY_DIR}/generated/icons)
set(halvex_icon_files)
function(halvex_icon name)
  set(outputs)
  foreach(size IN LISTS ARGN)
    list(APPEND outputs ${halvex_icon_dir}/${name}-${size}.argb)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${halvex_icon_dir}
    COMMAND iconpixels ${CMAKE_SOURCE_DIR}/ui/icons/${name}.svg ${halvex_icon_dir}/${name} ${ARGN}
    DEPENDS iconpixels ${CMAKE_SOURCE_DIR}/ui/icons/${name}.svg
    VERBATIM)
  set(halvex_icon_files ${halvex_icon_files} ${outputs} PARENT_SCOPE)
endfunction()

halvex_icon(badge 16 24 32 48 64) # window and tray
foreach(name IN ITEMS info gear about quit)
  halvex_icon(${name} 16 32) # image buttons and menu entries
endforeach()
qt_add_resources(halvex_core halvex_icons PREFIX /icons BASE ${halvex_icon_dir}
                 OPTIONS -no-compress FILES ${halvex_icon_files})
