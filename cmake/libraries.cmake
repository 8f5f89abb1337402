# halvex_folder_library(<name> [LINK <targets...>] [POSIX <targets...>] [WINDOWS <targets...>])
# The calling folder as one static library: its own .cpp, .h and .qrc files (not its
# subfolders', each of which is a library of its own), with the units of the system being built
# (`*_posix` on Linux, `*_win` on Windows). LINK is what it uses on every system, POSIX and
# WINDOWS what it uses on one.
function(halvex_folder_library name)
  cmake_parse_arguments(A "" "" "LINK;POSIX;WINDOWS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.(cpp|h)$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.(cpp|h)$")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_LINK})
  if(WIN32)
    target_link_libraries(${name} PUBLIC ${A_WINDOWS})
  else()
    target_link_libraries(${name} PUBLIC ${A_POSIX})
  endif()
endfunction()
