# Installing the way a Linux library is: the library under its soname, the
# public headers, the codec modules in <libdir>/qelenc32 (on the library's run
# path there), the host, the GStreamer plugin in <libdir>/gstreamer-1.0,
# qelenc32.pc and the CMake package qelenc32::qelenc32.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QELENC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qelenc32)

target_include_directories(qelenc32 INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS qelenc32 EXPORT qelenc32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qelenc DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT qelenc32Targets NAMESPACE qelenc32:: DESTINATION ${QELENC_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/qelenc32Config.cmake.in
  ${PROJECT_BINARY_DIR}/qelenc32Config.cmake INSTALL_DESTINATION ${QELENC_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qelenc32ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qelenc32Config.cmake ${PROJECT_BINARY_DIR}/qelenc32ConfigVersion.cmake
  DESTINATION ${QELENC_INSTALL_CMAKEDIR})
# The .pc file finds the prefix from its own folder, so an install with
# --prefix (or moved) stays right.
file(RELATIVE_PATH QELENC_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QELENC_PC_TO_PREFIX "${QELENC_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/install/qelenc32.pc.in ${PROJECT_BINARY_DIR}/qelenc32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qelenc32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(QELENC_TOOLS)
  install(TARGETS en263 entm LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qelenc32)
  install(TARGETS qelenc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS gstqelenc32 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0)
endif()
