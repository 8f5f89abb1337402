# What a user gets: a folder to unpack anywhere they own, with the executable at its root (the
# settings file is created beside it), the texts, and the desktop files under share/ and lib/
# in the layout their system folders use, so they can be copied there as they are.

set(HALVEX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-runtime.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/installer.cmake)
else()
  install(FILES ${HALVEX_PACKAGING_DIR}/halvex-radex.desktop DESTINATION share/applications)
  install(FILES ${HALVEX_PACKAGING_DIR}/org.halvex.RadexOne.metainfo.xml DESTINATION share/metainfo)
  # The badge the window and tray show, under the name the desktop entry asks for.
  install(FILES ${CMAKE_SOURCE_DIR}/ui/icons/badge.svg
          DESTINATION share/icons/hicolor/scalable/apps RENAME halvex-radex.svg)
  install(FILES ${HALVEX_PACKAGING_DIR}/60-radex-one.rules DESTINATION lib/udev/rules.d)
endif()

set(CPACK_PACKAGE_NAME halvex-radex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Halvex - Radex ONE developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Submits a Radex ONE dosimeter's count rate to the Halvex network")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  # A portable folder: unpacked anywhere the user can write, config.cfg beside the program.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
endif()
include(CPack)
