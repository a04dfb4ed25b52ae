# SPDX-License-Identifier: MIT
# Debian packages with CPack: scripts/package.sh configures a tree with
# QUAVER_PACKAGE_LAYOUT=ON and the prefix /usr, builds it and runs
# `cpack -G DEB` there. Each install component is one package:
#   lib    libquaver1         libquaver.so.1 and its SONAME link, its tag module
#   dev    libquaver-dev      headers, libquaver.so, quaver.pc, the CMake package
#   ui     libquaver-ui1      libquaver_ui.so.1 (the windows and their launchers)
#   uidev  libquaver-ui-dev   libquaver_ui.so
#   cli    quaver             the command, its window module, the manual page
#   python python3-quaver     the Python package quaver (cmake/QuaverPython.cmake)
# Every package also gets a -dbgsym package with the debug information that
# was stripped from its binaries.
set(quaver_deb_version ${PROJECT_VERSION})
set(quaver_deb_components lib dev cli)
set(quaver_deb_name_lib libquaver1)
set(quaver_deb_name_dev libquaver-dev)
set(quaver_deb_name_cli quaver)
if(QUAVER_WITH_PYTHON)
  list(APPEND quaver_deb_components python)
  set(quaver_deb_name_python python3-quaver)
endif()
if(TARGET quaver_ui_shared)
  list(APPEND quaver_deb_components ui uidev)
  set(quaver_deb_name_ui libquaver-ui1)
  set(quaver_deb_name_uidev libquaver-ui-dev)
endif()

if(QUAVER_PACKAGE_LAYOUT)
  # Debian wants these compressed with gzip -9n (no name, no time stamp).
  set(deb_dir ${PROJECT_BINARY_DIR}/deb)
  add_custom_command(OUTPUT ${deb_dir}/changelog.gz ${deb_dir}/quaver.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_dir}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/packaging/changelog ${deb_dir}/changelog.gz
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/man/quaver.1 ${deb_dir}/quaver.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/man/quaver.1 VERBATIM)
  add_custom_target(quaver_deb_docs ALL DEPENDS ${deb_dir}/changelog.gz ${deb_dir}/quaver.1.gz)
  install(FILES ${deb_dir}/quaver.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  foreach(comp IN LISTS quaver_deb_components)
    set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${quaver_deb_name_${comp}})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc} COMPONENT ${comp})
    install(FILES ${deb_dir}/changelog.gz DESTINATION ${doc} COMPONENT ${comp})
  endforeach()

  # The libraries' control files: the shlibs files name each library's
  # SONAME (CPack would write them only for every package at once, the
  # command's modules included, which have none); the symbols file of
  # libquaver1 names its two version nodes; both activate the ldconfig
  # trigger rather than calling ldconfig. Their mode is 0644 as Debian
  # wants, whatever the source file's (a tree of `git archive` has 0664) or
  # the umask.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/libquaver1.symbols.in ${deb_dir}/lib/symbols @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(WRITE ${deb_dir}/lib/shlibs "libquaver 1 libquaver1 (>= ${quaver_deb_version})\n")
  file(WRITE ${deb_dir}/ui/shlibs "libquaver_ui 1 libquaver-ui1 (>= ${quaver_deb_version})\n")
  file(WRITE ${deb_dir}/lib/triggers "activate-noawait ldconfig\n")
  file(WRITE ${deb_dir}/ui/triggers "activate-noawait ldconfig\n")
  file(CHMOD ${deb_dir}/lib/shlibs ${deb_dir}/ui/shlibs ${deb_dir}/lib/triggers ${deb_dir}/ui/triggers
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quaver)
set(CPACK_PACKAGE_VENDOR "The Quaver authors")
set(CPACK_PACKAGE_VERSION ${quaver_deb_version})
set(CPACK_PACKAGE_CONTACT "The Quaver authors <quaver@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The debug information is split off (and the files stripped) by the
# -dbgsym packaging, which needs the files unstripped.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${quaver_deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${quaver_deb_version})
set(CPACK_DEBIAN_PACKAGE_SOURCE quaver)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libquaver.so.1 for the window library's dependencies, from the build tree;
# that dependency is named exactly below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The control files CPack adds to its own take Debian's modes (0644, 0755
# for scripts) instead of keeping theirs.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libquaver1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/lib/shlibs ${PROJECT_BINARY_DIR}/deb/lib/symbols
  ${PROJECT_BINARY_DIR}/deb/lib/triggers)
set(CPACK_DEBIAN_LIB_DESCRIPTION "MPEG audio (MP3) decoding library
Quaver decodes MPEG audio (Layers I, II and III of MPEG-1 and MPEG-2,
MPEG-2.5 Layer III; 8 to 48 kHz) to signed 16-bit PCM or 32-bit floats.
Programs use it to play MP3 and WAVE files through the sound device, to
convert MP3 files to RIFF WAVE files, to pull decoded PCM on demand and to
ask a file for its duration, PCM format and tags.
.
This package holds the shared library and its tag reader.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquaver-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libquaver1 (= ${quaver_deb_version})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "MPEG audio (MP3) decoding library - development files
Quaver decodes MPEG audio (Layers I, II and III; 8 to 48 kHz) to signed
16-bit PCM or 32-bit floats, through C interfaces and the C++ class
quaver::Decoder.
.
This package holds the headers, the libquaver.so link, the pkg-config file
and the CMake package (find_package(Quaver)).")

set(CPACK_DEBIAN_UI_PACKAGE_NAME libquaver-ui1)
set(CPACK_DEBIAN_UI_PACKAGE_SECTION libs)
# The window library reaches the library's private version node, which
# only the same release provides.
set(CPACK_DEBIAN_UI_PACKAGE_DEPENDS "libquaver1 (= ${quaver_deb_version})")
set(CPACK_DEBIAN_UI_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/ui/shlibs ${PROJECT_BINARY_DIR}/deb/ui/triggers)
set(CPACK_DEBIAN_UI_DESCRIPTION "MPEG audio (MP3) player and decoder windows
Quaver decodes MPEG audio (Layers I, II and III) to 16-bit PCM. This
library holds its two Qt 6 windows, the MP3 Player and the MP3 Decoder,
and the launchers Mp3Play and Mp3Decode that host programs call.")

set(CPACK_DEBIAN_UIDEV_PACKAGE_NAME libquaver-ui-dev)
set(CPACK_DEBIAN_UIDEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_UIDEV_PACKAGE_DEPENDS "libquaver-ui1 (= ${quaver_deb_version}), libquaver-dev (= ${quaver_deb_version})")
set(CPACK_DEBIAN_UIDEV_DESCRIPTION "MPEG audio (MP3) player and decoder windows - development files
Quaver decodes MPEG audio (Layers I, II and III) to 16-bit PCM. Its window
library holds the MP3 Player and MP3 Decoder windows.
.
This package holds the libquaver_ui.so link for linking with -lquaver_ui;
the launchers are declared in <quaver/quaver.h> of libquaver-dev.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quaver)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION sound)
# The command and its window module take symbols of libquaver.so's private
# node, which hold only for the library of the same build; the module links
# the window library of that build too.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libquaver1 (= ${quaver_deb_version})")
if(QUAVER_WITH_UI)
  string(APPEND CPACK_DEBIAN_CLI_PACKAGE_DEPENDS ", libquaver-ui1 (= ${quaver_deb_version})")
endif()
# The ALSA library is loaded when a sound device opens, so dpkg-shlibdeps
# cannot see it; its plugins give the pulse and other devices.
if(QUAVER_WITH_ALSA)
  string(APPEND CPACK_DEBIAN_CLI_PACKAGE_DEPENDS ", libasound2 (>= 1.0.16)")
  set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "libasound2-plugins")
endif()
set(CPACK_DEBIAN_CLI_DESCRIPTION "MPEG audio (MP3) decoder and player command
The quaver command describes MPEG audio (Layers I, II and III) and RIFF
WAVE files (with their tags), decodes MPEG audio files to WAVE files or
raw PCM, and plays them and WAVE files through an ALSA sound device or
into a WAVE file. quaver player and quaver decoder open the MP3 Player and
MP3 Decoder windows.")

# Pure Python, for every architecture, over the library's API alone.
# Its modules are byte-compiled at install and the compiled files removed
# before removal, as Debian's other Python packages do.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quaver)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_DEBUGINFO_PACKAGE OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any (>= 3.11~), python3-numpy, libquaver1 (>= ${quaver_deb_version})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/python3-quaver/postinst
    ${PROJECT_SOURCE_DIR}/packaging/python3-quaver/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "MPEG Layer III (MP3) decoding for Python and NumPy
Quaver decodes MPEG audio (MP3) to PCM. This package is its Python module,
quaver: read(), blocks() and info() take python-soundfile's arguments and
give NumPy arrays of the same shapes and types; a Decoder class reads and
seeks sample-exactly; read_many() decodes many files on several threads.")

include(CPack)
