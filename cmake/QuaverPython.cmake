# SPDX-License-Identifier: MIT
# The Python package `quaver` (python/quaver), a ctypes binding of the
# handle interface of libquaver.so.1: installed as pure Python beside the
# library, and the Debian package python3-quaver.
#
# The interpreter is Debian's /usr/bin/python3 where there is one, since
# that is where Debian's NumPy (python3-numpy) is; a python3 found first on
# the PATH (pyenv, a virtual environment) usually lacks it.
# QUAVER_PYTHON_EXECUTABLE names another.
if(EXISTS /usr/bin/python3)
  set(quaver_python_default /usr/bin/python3)
else()
  find_program(quaver_python_default NAMES python3)
endif()
set(QUAVER_PYTHON_EXECUTABLE "${quaver_python_default}" CACHE FILEPATH
    "The Python 3 interpreter of the quaver package and its tests (it needs NumPy)")
set(quaver_python_found OFF)
if(QUAVER_PYTHON_EXECUTABLE)
  execute_process(COMMAND ${QUAVER_PYTHON_EXECUTABLE} -c
      "import sys, numpy; print('%d.%d' % sys.version_info[:2])"
    RESULT_VARIABLE quaver_python_status OUTPUT_VARIABLE quaver_python_version
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(quaver_python_status EQUAL 0)
    set(quaver_python_found ON)
  endif()
endif()
option(QUAVER_WITH_PYTHON "Install the Python package quaver (needs python3 and NumPy, python3-numpy)"
       ${quaver_python_found})

if(NOT QUAVER_WITH_PYTHON)
  quaver_without(PYTHON "${quaver_python_found}" "python3 with python3-numpy" "no Python package quaver")
  return()
endif()
if(NOT quaver_python_found)
  message(FATAL_ERROR "QUAVER_WITH_PYTHON is on but ${QUAVER_PYTHON_EXECUTABLE} cannot import numpy")
endif()

# Debian's interpreter takes packages of /usr from lib/python3/dist-packages
# and those of /usr/local from lib/python3.X/dist-packages; any other
# prefix gets the usual site-packages (which PYTHONPATH then names).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(quaver_python_dir_default lib/python3/dist-packages)
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(quaver_python_dir_default lib/python${quaver_python_version}/dist-packages)
else()
  set(quaver_python_dir_default lib/python${quaver_python_version}/site-packages)
endif()
set(QUAVER_PYTHON_INSTALL_DIR ${quaver_python_dir_default} CACHE STRING
    "Where the package quaver is installed, relative to the prefix")

file(GLOB quaver_python_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/quaver/*.py)
install(FILES ${quaver_python_sources} ${PROJECT_SOURCE_DIR}/python/quaver/py.typed
  DESTINATION ${QUAVER_PYTHON_INSTALL_DIR}/quaver COMPONENT python)
# The installed package finds the library it was installed with by its
# place relative to itself, whatever the prefix; the system's loader is
# asked next.
file(RELATIVE_PATH quaver_python_to_lib /${QUAVER_PYTHON_INSTALL_DIR}/quaver
     /${CMAKE_INSTALL_LIBDIR}/libquaver.so.1)
file(WRITE ${PROJECT_BINARY_DIR}/python/_install.py
  "# SPDX-License-Identifier: MIT\n"
  "\"\"\"Written at install: where libquaver.so.1 is, relative to this package.\"\"\"\n"
  "LIBRARY = \"${quaver_python_to_lib}\"\n")
install(FILES ${PROJECT_BINARY_DIR}/python/_install.py
  DESTINATION ${QUAVER_PYTHON_INSTALL_DIR}/quaver COMPONENT python)
