# Read by cpack for each generator. The two packages have summaries of their own, the first
# lines of their descriptions: CPackDeb puts the project's summary above them unless it is the
# default one.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
