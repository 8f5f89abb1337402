# halvex_add_subdirectories([EXCEPT <names...>])
# Adds every folder beside the calling CMakeLists.txt that has a CMakeLists.txt of its own, so a
# new test area, tool or benchmark needs no line anywhere else.
function(halvex_add_subdirectories)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    get_filename_component(leaf ${child} NAME)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT leaf IN_LIST A_EXCEPT)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
