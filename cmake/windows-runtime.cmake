# What the Windows executable loads beside itself: the Qt DLLs, the one platform plugin, and
# the compiler's runtime. There is no windeployqt for a cross build, so the list is kept here;
# the package test checks it against the imports of every file in the archive.
get_target_property(halvex_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT halvex_qt_core_dll)
  get_target_property(halvex_qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(halvex_qt_bin ${halvex_qt_core_dll} DIRECTORY)
get_filename_component(halvex_qt_prefix ${halvex_qt_bin} DIRECTORY)

install(FILES ${halvex_qt_bin}/Qt6Core.dll ${halvex_qt_bin}/Qt6Gui.dll
              ${halvex_qt_bin}/Qt6Widgets.dll
        DESTINATION .)
# The skin is Fusion and the icons are raw pixels: no style or image-format plugins.
install(FILES ${halvex_qt_prefix}/plugins/platforms/qwindows.dll DESTINATION platforms)

# The posix flavour's runtime, from the compiler that built the program.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE halvex_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE halvex_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE halvex_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(dll IN ITEMS halvex_libstdcxx halvex_libgcc halvex_winpthread)
  if(NOT IS_ABSOLUTE "${${dll}}" OR NOT EXISTS "${${dll}}")
    message(FATAL_ERROR "The compiler's runtime DLL is not found: ${${dll}}")
  endif()
endforeach()
install(FILES ${halvex_libstdcxx} ${halvex_libgcc} ${halvex_winpthread} DESTINATION .)

# CPack strips the program; these come with their debug sections (libstdc++ alone 23 MB).
install(CODE "
  foreach(file Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll
               libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"cannot strip \${file}\")
    endif()
  endforeach()")
