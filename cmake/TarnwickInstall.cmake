include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tarnwick EXPORT tarnwickTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnwick)
# Public headers only: *Detail.h and *Impl.h belong to the library's own sources.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnwick
  FILES_MATCHING PATTERN "*.h"
  PATTERN "*Detail.h" EXCLUDE
  PATTERN "*Impl.h" EXCLUDE)
install(EXPORT tarnwickTargets NAMESPACE tarnwick::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwick)
# tarnwick_warnings is a build-only interface target.
install(TARGETS tarnwick_warnings EXPORT tarnwickTargets)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarnwickConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarnwickConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwick)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnwickConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnwickConfig.cmake ${PROJECT_BINARY_DIR}/tarnwickConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwick)

configure_file(${PROJECT_SOURCE_DIR}/cmake/tarnwick.pc.in ${PROJECT_BINARY_DIR}/tarnwick.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnwick.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
