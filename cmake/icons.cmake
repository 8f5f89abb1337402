# The program's pictures go in as raw pixels drawn from the SVG sources at build time, at the
# sizes they are shown at (and twice that for dense screens), stored uncompressed: no SVG
# code (about a megabyte resident for the program's whole life) and no image decoding.
set(halvex_icon_dir ${CMAKE_BINARY_DIR}/generated/icons)
# A cross build cannot run its own tools: it takes the drawing tool of a build for this machine.
if(CMAKE_CROSSCOMPILING)
  set(HALVEX_HOST_ICONPIXELS "" CACHE FILEPATH "iconpixels built for the build machine")
  if(NOT EXISTS "${HALVEX_HOST_ICONPIXELS}")
    message(FATAL_ERROR "A cross build needs HALVEX_HOST_ICONPIXELS (see scripts/build-windows)")
  endif()
  set(halvex_iconpixels ${HALVEX_HOST_ICONPIXELS})
else()
  set(halvex_iconpixels iconpixels)
endif()
set(halvex_icon_files)
function(halvex_icon_from name source)
  set(outputs)
  foreach(size IN LISTS ARGN)
    list(APPEND outputs ${halvex_icon_dir}/${name}-${size}.argb)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${halvex_icon_dir}
    COMMAND ${halvex_iconpixels} ${source} ${halvex_icon_dir}/${name} ${ARGN}
    DEPENDS ${halvex_iconpixels} ${source}
    VERBATIM)
  set(halvex_icon_files ${halvex_icon_files} ${outputs} PARENT_SCOPE)
endfunction()
function(halvex_icon name)
  halvex_icon_from(${name} ${CMAKE_SOURCE_DIR}/ui/icons/${name}.svg ${ARGN})
  set(halvex_icon_files ${halvex_icon_files} PARENT_SCOPE)
endfunction()

# The tray's state icons: the program's badge with the state's mark (ui/icons/marks) drawn over
# it, one SVG written here from the two sources, so the badge has one source only. Also at 22
# pixels, the size X11 notification areas ask for, so no size is scaled down at run time.
function(halvex_tray_state_icon state)
  set(badge ${CMAKE_SOURCE_DIR}/ui/icons/badge.svg)
  set(mark ${CMAKE_SOURCE_DIR}/ui/icons/marks/${state}.svg)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${badge} ${mark})
  file(READ ${badge} badge_text)
  file(READ ${mark} mark_text)
  string(REGEX REPLACE "^[^<]*<svg[^>]*>" "" mark_body "${mark_text}")
  string(REGEX REPLACE "</svg>[^<]*$" "" mark_body "${mark_body}")
  string(REGEX REPLACE "</svg>([^<]*)$" "${mark_body}</svg>\\1" composed "${badge_text}")
  set(source ${CMAKE_BINARY_DIR}/generated/icon-sources/tray-${state}.svg)
  file(CONFIGURE OUTPUT ${source} CONTENT "${composed}" @ONLY) # rewritten only when it changes
  halvex_icon_from(tray-${state} ${source} ${ARGN})
  set(halvex_icon_files ${halvex_icon_files} PARENT_SCOPE)
endfunction()

halvex_icon(badge 16 24 32 48 64) # window and tray
foreach(name IN ITEMS info gear about quit)
  halvex_icon(${name} 16 32) # image buttons and menu entries
endforeach()
foreach(state IN ITEMS off confirmed failed missing alarm)
  halvex_tray_state_icon(${state} 16 22 24 32 48 64)
endforeach()
qt_add_resources(halvex_ui halvex_icons PREFIX /icons BASE ${halvex_icon_dir}
                 OPTIONS -no-compress FILES ${halvex_icon_files})

# The Windows executable's own icon, for Explorer and the taskbar.
if(WIN32)
  set(HALVEX_WINDOWS_ICON ${halvex_icon_dir}/halvex-radex.ico CACHE INTERNAL "The Windows executable's icon")
  add_custom_command(OUTPUT ${HALVEX_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${halvex_icon_dir}
    COMMAND ${halvex_iconpixels} --ico ${CMAKE_SOURCE_DIR}/ui/icons/badge.svg ${HALVEX_WINDOWS_ICON}
            16 24 32 48 64 256
    DEPENDS ${halvex_iconpixels} ${CMAKE_SOURCE_DIR}/ui/icons/badge.svg
    VERBATIM)
  add_custom_target(halvex_windows_icon DEPENDS ${HALVEX_WINDOWS_ICON})
endif()
