# The Windows installer beside the zip, made by NSIS from the zip's own content once cpack has
# packed it (scripts/build-windows: cpack, then the target `installer`).
find_program(HALVEX_MAKENSIS makensis)
set(HALVEX_INSTALLER ${CMAKE_BINARY_DIR}/halvex-radex-${PROJECT_VERSION}-win64-setup.exe)
if(HALVEX_MAKENSIS)
  set(stage ${CMAKE_BINARY_DIR}/installer-stage)
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar xf
            ${CMAKE_BINARY_DIR}/halvex-radex-${PROJECT_VERSION}-win64.zip
    COMMAND ${HALVEX_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
            -DSOURCE=${stage}/halvex-radex-${PROJECT_VERSION}-win64 -DICON=${HALVEX_WINDOWS_ICON}
            -DOUTFILE=${HALVEX_INSTALLER} ${CMAKE_SOURCE_DIR}/packaging/halvex-radex.nsi
    VERBATIM)
endif()
