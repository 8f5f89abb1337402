# The Debian packages: `cpack -G DEB` in the build folder writes two from one build,
#   halvex-radex-station_<version>_<arch>.deb  the station, its unit, udev rule, /etc settings
#   halvex-radex_<version>_<arch>.deb          the desktop program, its entry, icon, AppStream
# Their files are the install components "station" and "desktop", laid out as a system install
# (/usr, /etc), and left out of a plain `cmake --install` and the portable archive.

set(HALVEX_DEB_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
set(HALVEX_DEB_GEN ${CMAKE_BINARY_DIR}/generated/debian)
# Above the program's own version: the packaging changed (one package became two) while the
# program did not. Keep in step with the changelog's first line.
set(HALVEX_DEB_VERSION ${PROJECT_VERSION}+1)
# Before this version both programs were in one package named halvex-radex.
set(HALVEX_DEB_SPLIT "halvex-radex (<< ${HALVEX_DEB_VERSION})")
file(MAKE_DIRECTORY ${HALVEX_DEB_GEN})
# Compressed without a time stamp, at the highest level, as Debian's tools check.
foreach(page changelog halvex-radex.1 halvex-radex-station.1)
  execute_process(COMMAND gzip -9nc ${HALVEX_DEB_DIR}/${page}
                  OUTPUT_FILE ${HALVEX_DEB_GEN}/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALVEX_DEB_DIR}/changelog
             ${HALVEX_DEB_DIR}/halvex-radex.1 ${HALVEX_DEB_DIR}/halvex-radex-station.1)

# The station: what a headless box needs, and what the desktop program's port needs too (the
# udev rule).
install(TARGETS halvex-radex-station RUNTIME DESTINATION bin COMPONENT station EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_PACKAGING_DIR}/60-radex-one.rules DESTINATION lib/udev/rules.d
        COMPONENT station EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_PACKAGING_DIR}/halvex-radex.service DESTINATION lib/systemd/system
        COMPONENT station EXCLUDE_FROM_ALL)
# halvex-radex@<name>.service, one station per dosimeter: the same unit, made from the one above
# so that their sandboxing cannot drift apart, with the settings in /etc/halvex-radex/<name>.cfg
# and the state (key, history) in /var/lib/halvex-radex/<name>/. Each port keeps its own lock.
file(READ ${HALVEX_PACKAGING_DIR}/halvex-radex.service HALVEX_UNIT)
string(CONCAT HALVEX_TEMPLATE_UNIT
       "# One station per dosimeter: halvex-radex@<name>.service reads /etc/halvex-radex/<name>.cfg\n"
       "# and keeps its key and history in /var/lib/halvex-radex/<name>/.\n" "${HALVEX_UNIT}")
foreach(change
        "Description=Halvex - Radex ONE station (|Description=Halvex - Radex ONE station %i ("
        "halvex-radex.service|halvex-radex@<name>.service"
        "--config /etc/halvex-radex/config.cfg|--config /etc/halvex-radex/%i.cfg"
        "StateDirectory=halvex-radex\n|StateDirectory=halvex-radex/%i\n")
  string(REPLACE "|" ";" change "${change}")
  list(GET change 0 from)
  list(GET change 1 to)
  string(FIND "${HALVEX_TEMPLATE_UNIT}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "halvex-radex.service no longer has \"${from}\" for its template")
  endif()
  string(REPLACE "${from}" "${to}" HALVEX_TEMPLATE_UNIT "${HALVEX_TEMPLATE_UNIT}")
endforeach()
file(WRITE ${HALVEX_DEB_GEN}/halvex-radex@.service.new "${HALVEX_TEMPLATE_UNIT}")
configure_file(${HALVEX_DEB_GEN}/halvex-radex@.service.new ${HALVEX_DEB_GEN}/halvex-radex@.service
               COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${HALVEX_PACKAGING_DIR}/halvex-radex.service)
install(FILES ${HALVEX_DEB_GEN}/halvex-radex@.service DESTINATION lib/systemd/system
        COMPONENT station EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_DEB_DIR}/config.cfg DESTINATION /etc/halvex-radex
        COMPONENT station EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_DEB_GEN}/halvex-radex-station.1.gz DESTINATION share/man/man1
        COMPONENT station EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/halvex-radex-station
        COMPONENT station EXCLUDE_FROM_ALL)

install(TARGETS halvex-radex RUNTIME DESTINATION bin COMPONENT desktop EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_PACKAGING_DIR}/halvex-radex.desktop DESTINATION share/applications
        COMPONENT desktop EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_PACKAGING_DIR}/org.halvex.RadexOne.metainfo.xml DESTINATION share/metainfo
        COMPONENT desktop EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/ui/icons/badge.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME halvex-radex.svg COMPONENT desktop EXCLUDE_FROM_ALL)
install(FILES ${HALVEX_DEB_GEN}/halvex-radex.1.gz DESTINATION share/man/man1
        COMPONENT desktop EXCLUDE_FROM_ALL)

# Each package carries its own copyright and changelog, as Debian asks.
foreach(component station desktop)
  set(package halvex-radex)
  if(component STREQUAL station)
    set(package halvex-radex-station)
  endif()
  install(FILES ${HALVEX_DEB_DIR}/copyright DESTINATION share/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${HALVEX_DEB_GEN}/changelog.gz DESTINATION share/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# One package per component; the archive generator ignores components.
set(CPACK_COMPONENTS_ALL station desktop)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${HALVEX_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Halvex - Radex ONE developers <developers@halvex.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${HALVEX_MAKER_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A cross build names the target's architecture (dpkg-shlibdeps then reads that architecture's
# symbols files); otherwise cpack asks dpkg for this machine's.
if(HALVEX_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HALVEX_DEB_ARCH})
endif()

set(CPACK_DEBIAN_STATION_PACKAGE_NAME halvex-radex-station)
set(CPACK_DEBIAN_STATION_PACKAGE_SECTION science)
# The summary line, then the text below it.
set(CPACK_DEBIAN_STATION_DESCRIPTION
    "Submits a Radex ONE dosimeter's count rate to the Halvex network, headless\n"
    "A station without a screen for an always-on box beside the dosimeter (a\n"
    "Raspberry Pi, a home server): it reads the count rate (CPM) of a Radex ONE\n"
    "over its serial port and submits it to the Halvex radiation-monitoring\n"
    "network at the period chosen (30 to 600 seconds).\n"
    ".\n"
    "Enable the halvex-radex.service unit, put the account in\n"
    "/etc/halvex-radex/config.cfg, and read its log with journalctl. It needs\n"
    "no display and none of the desktop's libraries.")
# The service user is made by the maintainer script; the libraries are found by dpkg-shlibdeps,
# but for libmosquitto and libmicrohttpd, loaded only when MQTT or metrics are on
# (service/mqtt, service/metrics).
set(CPACK_DEBIAN_STATION_PACKAGE_DEPENDS "adduser, libmosquitto1, libmicrohttpd12")
# Files of the single package of earlier versions move here.
set(CPACK_DEBIAN_STATION_PACKAGE_REPLACES ${HALVEX_DEB_SPLIT})
set(CPACK_DEBIAN_STATION_PACKAGE_BREAKS ${HALVEX_DEB_SPLIT})
set(CPACK_DEBIAN_STATION_PACKAGE_CONTROL_EXTRA
    ${HALVEX_DEB_DIR}/postinst ${HALVEX_DEB_DIR}/prerm ${HALVEX_DEB_DIR}/postrm
    ${HALVEX_DEB_DIR}/conffiles)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME halvex-radex)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "Submits a Radex ONE dosimeter's count rate to the Halvex network\n"
    "A tray program that reads the count rate (CPM) of a Radex ONE dosimeter\n"
    "over its serial port, shows it and the time of the last confirmed upload,\n"
    "and submits it to the Halvex radiation-monitoring network at the period\n"
    "chosen (30 to 600 seconds). It keeps a time-stamped log and can check the\n"
    "port and the account.\n"
    ".\n"
    "Its --station option and the udev rule for the dosimeter's port come from\n"
    "halvex-radex-station.")
# Qt's platform plugins (xcb, Wayland's) are only a Recommends of libqt6gui6: without one no
# window can open.
# libsecret is loaded at run time (platform/secretservice), so dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins, libsecret-1-0")
# --station hands over to the station's executable, and the port is set up by its udev rule.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DESKTOP_DEPENDS station)
foreach(var CPACK_DEBIAN_STATION_DESCRIPTION CPACK_DEBIAN_DESKTOP_DESCRIPTION)
  string(REPLACE ";" "" ${var} "${${var}}")
endforeach()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian-cpack.cmake)
