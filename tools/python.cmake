# The Python package python/taktilo: its pytest suite as the ctest test
# "python.tests", and its installation into a site-packages directory under
# the prefix.
find_package(Python3 COMPONENTS Interpreter)

# The interpreter that runs the tests: TAKTILO_PYTHON when set, else the one
# found above if it can import pytest, else the first python3 on the PATH
# (then /usr/bin/python3) that can. A PATH that leads to an interpreter of
# its own (pyenv and the like) without pytest would otherwise fail the suite
# although the system's python3-pytest is installed.
set(TAKTILO_PYTHON "" CACHE FILEPATH "Python interpreter that runs the package tests (empty: the first one that can import pytest)")

function(taktilo_python_with_pytest out)
  set(candidates "${TAKTILO_PYTHON}")
  if(Python3_EXECUTABLE)
    list(APPEND candidates "${Python3_EXECUTABLE}")
  endif()
  set(path_dirs "$ENV{PATH}")
  string(REPLACE ":" ";" path_dirs "${path_dirs}")
  foreach(dir IN LISTS path_dirs ITEMS /usr/bin)
    if(dir AND EXISTS "${dir}/python3")
      list(APPEND candidates "${dir}/python3")
    endif()
  endforeach()
  foreach(candidate IN LISTS candidates)
    if(NOT candidate)
      continue()
    endif()
    execute_process(COMMAND "${candidate}" -c "import pytest, ctypes"
      RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
    if(TAKTILO_PYTHON)
      break()  # an interpreter named by hand is the only one tried
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

taktilo_python_with_pytest(TAKTILO_PYTEST_PYTHON)
if(NOT TAKTILO_PYTEST_PYTHON)
  if(TAKTILO_PYTHON)
    set(TAKTILO_PYTEST_PYTHON "${TAKTILO_PYTHON}")
  elseif(Python3_EXECUTABLE)
    set(TAKTILO_PYTEST_PYTHON "${Python3_EXECUTABLE}")
  else()
    set(TAKTILO_PYTEST_PYTHON python3)
  endif()
  message(WARNING "No Python interpreter that can import pytest was found; python.tests "
    "will fail until one can (Debian: apt-get install python3-pytest, or set TAKTILO_PYTHON).")
endif()
set_property(GLOBAL PROPERTY TAKTILO_PYTEST_PYTHON "${TAKTILO_PYTEST_PYTHON}")

# dist-packages under the prefix, where Debian's python3 searches: for the
# prefix /usr the directory of Debian's own packages, lib/python3/dist-packages,
# which every Python 3 version reads; for any other prefix (/usr/local among
# them) lib/pythonX.Y/dist-packages. Python keeps its packages under "lib"
# whatever the platform's library directory, so the name is not
# CMAKE_INSTALL_LIBDIR. It follows the prefix unless set.
execute_process(COMMAND "${TAKTILO_PYTEST_PYTHON}" -c "import sys; print('%d.%d' % sys.version_info[:2])"
  OUTPUT_VARIABLE taktilo_python_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT taktilo_python_version)
  set(taktilo_python_version 3)
endif()
set(TAKTILO_PYTHON_INSTALL_DIR "" CACHE PATH
  "Directory, relative to the prefix, into which the taktilo Python package is installed (empty: follows the prefix)")
if(NOT TAKTILO_PYTHON_INSTALL_DIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(TAKTILO_PYTHON_INSTALL_DIR "lib/python3/dist-packages")
  else()
    set(TAKTILO_PYTHON_INSTALL_DIR "lib/python${taktilo_python_version}/dist-packages")
  endif()
endif()

if(TAKTILO_TESTS AND NOT TAKTILO_SANITIZED)
  # -rs: the reason of every skip shows in the test's output. TAKTILO_BUILT
  # names what this build made that tests need: such a test fails when it
  # does not find it where it looks, instead of skipping.
  set(python_prerequisites "$<TARGET_FILE:taktiloeu>")
  foreach(target IN ITEMS klavo runscript)
    if(TARGET ${target})
      string(APPEND python_prerequisites ":$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  add_test(NAME python.tests
    COMMAND "${TAKTILO_PYTEST_PYTHON}" -m pytest -q -rs -p no:cacheprovider "${PROJECT_SOURCE_DIR}/python/tests")
  set_tests_properties(python.tests PROPERTIES
    ENVIRONMENT "TAKTILO_BUILD_DIR=${CMAKE_BINARY_DIR};TAKTILO_BUILT=${python_prerequisites};PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 300)
endif()

install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/taktilo"
  DESTINATION "${TAKTILO_PYTHON_INSTALL_DIR}"
  PATTERN "__pycache__" EXCLUDE
  PATTERN "*.pyc" EXCLUDE
  PATTERN "_installed.py" EXCLUDE
  PATTERN "_version.py" EXCLUDE
  PATTERN "_native" EXCLUDE)
# The installed package looks for the libraries in the installed library
# directory. The file that says where is written at install time, so that
# "cmake --install --prefix" records the prefix really used.
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/python-installed.cmake" @ONLY CONTENT [=[
set(package_dir "@TAKTILO_PYTHON_INSTALL_DIR@/taktilo")
if(NOT IS_ABSOLUTE "${package_dir}")
  set(package_dir "${CMAKE_INSTALL_PREFIX}/${package_dir}")
endif()
set(libdir "@CMAKE_INSTALL_LIBDIR@")
if(NOT IS_ABSOLUTE "${libdir}")
  set(libdir "${CMAKE_INSTALL_PREFIX}/${libdir}")
endif()
set(file "$ENV{DESTDIR}${package_dir}/_installed.py")
message(STATUS "Installing: ${file}")
file(WRITE "${file}" "\"\"\"Where make install put the libraries.\"\"\"\nLIBDIR = \"${libdir}\"\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
# And the version, which the installed package has no source tree to read.
set(file "$ENV{DESTDIR}${package_dir}/_version.py")
message(STATUS "Installing: ${file}")
file(WRITE "${file}" "\"\"\"The version of the installed package.\"\"\"\nVERSION = \"@PROJECT_VERSION@\"\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
]=])
install(SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/python-installed.cmake")
