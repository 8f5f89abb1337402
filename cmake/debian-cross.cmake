# Cross-compiling for another Debian architecture with Debian's cross compilers and that
# architecture's multiarch -dev packages (scripts/build-pi). HALVEX_CROSS_TRIPLET is the GNU
# triplet (aarch64-linux-gnu, arm-linux-gnueabihf); Qt's tools (moc, rcc, uic) and their CMake
# files come from this machine's Qt.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT HALVEX_CROSS_TRIPLET)
  set(HALVEX_CROSS_TRIPLET $ENV{HALVEX_CROSS_TRIPLET})
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${HALVEX_CROSS_TRIPLET}")
set(CMAKE_C_COMPILER ${HALVEX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HALVEX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${HALVEX_CROSS_TRIPLET})
# The target's libraries live beside this machine's, under /usr/lib/<triplet>.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(QT_HOST_PATH /usr)
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE _build_multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${_build_multiarch}/cmake)
# The .pc files of this machine must not be found.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${HALVEX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVEX_CROSS_TRIPLET)
