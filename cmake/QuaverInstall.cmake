# SPDX-License-Identifier: MIT
# cmake --install: the command, libquaver.so with its SONAME links, the
# public headers, a pkg-config file and a CMake package (find_package(Quaver)
# gives Quaver::quaver), in the GNU install directories.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quaver_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
if(TARGET quaver_cli_windows)
  install(TARGETS quaver_cli_windows LIBRARY DESTINATION ${QUAVER_WINDOWS_MODULE_DIR} COMPONENT cli)
endif()
if(TARGET quaver_cli_tags)
  install(TARGETS quaver_cli_tags LIBRARY DESTINATION ${QUAVER_WINDOWS_MODULE_DIR} COMPONENT cli)
endif()
install(TARGETS quaver EXPORT QuaverTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
# The window library (the launchers of <quaver/quaver.h>): linked with
# -lquaver_ui beside -lquaver; not part of the CMake package, which would
# otherwise ask every user of Quaver::quaver for Qt.
if(TARGET quaver_ui_shared)
  install(TARGETS quaver_ui_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ui
    NAMELINK_COMPONENT uidev)
endif()

# <quaver/quaver.h> and <quaver/handle.h> (C) and <quaver/decoder.h>; the classes of the C++ API
# keep their own headers, under quaver/ with the folders they include each
# other by.
install(FILES include/quaver/quaver.h include/quaver/decoder.h include/quaver/handle.h include/quaver/export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quaver COMPONENT dev)
install(FILES src/stream/args.h src/stream/header.h src/stream/ibitstream.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quaver/stream COMPONENT dev)
install(FILES src/platform/file.h src/platform/message_box.h src/platform/report.h
  src/platform/riff.h src/platform/sound.h src/platform/sync.h src/platform/wave_format.h
  src/platform/window.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quaver/platform COMPONENT dev)
# Packages carry the page compressed (cmake/QuaverPackage.cmake).
if(EXISTS ${PROJECT_SOURCE_DIR}/man/quaver.1 AND NOT QUAVER_PACKAGE_LAYOUT)
  install(FILES man/quaver.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
endif()

set(quaver_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quaver)
install(EXPORT QuaverTargets NAMESPACE Quaver:: DESTINATION ${quaver_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/QuaverConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuaverConfig.cmake INSTALL_DESTINATION ${quaver_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuaverConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuaverConfig.cmake ${PROJECT_BINARY_DIR}/QuaverConfigVersion.cmake
  DESTINATION ${quaver_cmake_dir} COMPONENT dev)

# The .pc file finds the prefix from its own place, so that an install with
# `cmake --install --prefix` elsewhere still describes itself.
set(quaver_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUAVER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QUAVER_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(QUAVER_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH quaver_pc_up /${quaver_pc_dir} /)
  string(REGEX REPLACE "/$" "" quaver_pc_up "${quaver_pc_up}")
  set(QUAVER_PC_PREFIX "\${pcfiledir}/${quaver_pc_up}")
  set(QUAVER_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(QUAVER_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/quaver.pc.in ${PROJECT_BINARY_DIR}/quaver.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quaver.pc DESTINATION ${quaver_pc_dir} COMPONENT dev)
