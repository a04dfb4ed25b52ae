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
# The library's tag module goes with the library.
if(TARGET quaver_tags)
  install(TARGETS quaver_tags LIBRARY DESTINATION ${QUAVER_WINDOWS_MODULE_DIR} COMPONENT lib)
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
# In the source tree they name each other by those folders under src/
# ("platform/file.h"); the installed copies name them under quaver/
# ("quaver/platform/file.h"), so that a host's include path needs only the
# include root, and no bare names (platform/, export.h) land on it.
foreach(header stream/args.h stream/header.h stream/ibitstream.h
    platform/file.h platform/message_box.h platform/report.h platform/riff.h
    platform/sound.h platform/sync.h platform/wave_format.h platform/window.h)
  set(source ${PROJECT_SOURCE_DIR}/src/${header})
  set(installed ${PROJECT_BINARY_DIR}/installed-headers/quaver/${header})
  file(READ ${source} text)
  string(REGEX REPLACE "#include \"(platform|stream)/" "#include \"quaver/\\1/" text "${text}")
  file(WRITE ${installed} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quaver/${folder} COMPONENT dev)
endforeach()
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
