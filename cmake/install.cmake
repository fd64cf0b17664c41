include(CMakePackageConfigHelpers)

install(TARGETS insertion_heuristics
  EXPORT InsertionHeuristicsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(PACKAGE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/InsertionHeuristics)
install(EXPORT InsertionHeuristicsTargets
  NAMESPACE InsertionHeuristics::
  DESTINATION ${PACKAGE_CONFIG_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/InsertionHeuristicsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/InsertionHeuristicsConfig.cmake
  INSTALL_DESTINATION ${PACKAGE_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/InsertionHeuristicsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/InsertionHeuristicsConfig.cmake
  ${PROJECT_BINARY_DIR}/InsertionHeuristicsConfigVersion.cmake
  DESTINATION ${PACKAGE_CONFIG_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/insertion_heuristics.pc.in
  ${PROJECT_BINARY_DIR}/insertion_heuristics.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/insertion_heuristics.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
