# The Debian package: `cpack -G DEB` in the build folder writes halvex-radex_<version>_<arch>.deb.
# Its files are the install component "deb", laid out as a system install (/usr, /etc), and
# left out of a plain `cmake --install` and the portable archive.

set(HALVEX_DEB_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
set(HALVEX_DEB_DOC share/doc/halvex-radex)
set(HALVEX_DEB_GEN ${CMAKE_BINARY_DIR}/generated/debian)
file(MAKE_DIRECTORY ${HALVEX_DEB_GEN})
# Compressed without a time stamp, at the highest level, as Debian's tools check.
foreach(page changelog halvex-radex.1 halvex-radex-station.1)
  execute_process(COMMAND gzip -9nc ${HALVEX_DEB_DIR}/${page}
                  OUTPUT_FILE ${HALVEX_DEB_GEN}/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${HALVEX_DEB_DIR}/changelog ${HALVEX_DEB_DIR}/halvex-radex.1)

install(TARGETS halvex-radex halvex-radex-station RUNTIME DESTINATION bin
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_PACKAGING_DIR}/halvex-radex.desktop DESTINATION share/applications
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_PACKAGING_DIR}/org.halvex.RadexOne.metainfo.xml DESTINATION share/metainfo
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/ui/icons/badge.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME halvex-radex.svg COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_PACKAGING_DIR}/60-radex-one.rules DESTINATION lib/udev/rules.d
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_PACKAGING_DIR}/halvex-radex.service DESTINATION lib/systemd/system
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_DEB_DIR}/config.cfg DESTINATION /etc/halvex-radex
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_DEB_DIR}/copyright ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${HALVEX_DEB_DOC}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_DEB_GEN}/changelog.gz DESTINATION ${HALVEX_DEB_DOC}
        RENAME changelog.gz COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_DEB_GEN}/halvex-radex.1.gz ${HALVEX_DEB_GEN}/halvex-radex-station.1.gz
        DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)

# One package from the one component; the archive generator ignores components.
set(CPACK_COMPONENTS_ALL deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME halvex-radex)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Halvex - Radex ONE developers <developers@halvex.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${HALVEX_MAKER_URL})
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A tray program that reads the count rate (CPM) of a Radex ONE dosimeter\n"
    "over its serial port, shows it and the time of the last confirmed upload,\n"
    "and submits it to the Halvex radiation-monitoring network at the period\n"
    "chosen (30 to 600 seconds). It keeps a time-stamped log and can check the\n"
    "port and the account.\n"
    ".\n"
    "The package also runs it as a station without a screen: enable the\n"
    "halvex-radex.service unit, put the account in /etc/halvex-radex/config.cfg,\n"
    "and read its log with journalctl.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The service user is made by the maintainer script; the libraries are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${HALVEX_DEB_DIR}/postinst ${HALVEX_DEB_DIR}/prerm ${HALVEX_DEB_DIR}/postrm
    ${HALVEX_DEB_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
