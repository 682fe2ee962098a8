# Installs the build into a scratch prefix, then builds and runs the consumer
# project against it, through find_package and through pkg-config, and
# imports the installed Python package where one was built.
#   -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DCXX=... [-DPYTHON=...]
file(REMOVE_RECURSE "${SCRATCH}")
set(prefix "${SCRATCH}/usr")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
file(GLOB_RECURSE pc "${prefix}/overlaps.pc")
get_filename_component(pc_dir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")

set(want "1 1 1 same version\noverlaps: the count was stopped 1\n")
# pkg-config is no build dependency and a fresh machine may lack it: the
# consumer is then built through find_package alone.
set(ways find_package)
find_program(pkg_config NAMES pkg-config pkgconf)
if(pkg_config)
  list(APPEND ways pkg_config)
else()
  message(STATUS "pkg-config not found: the consumer is built through find_package alone")
endif()
foreach(way IN LISTS ways)
  set(build "${SCRATCH}/${way}")
  set(use_pkg_config OFF)
  if(way STREQUAL pkg_config)
    set(use_pkg_config ON)
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer" -B "${build}"
                          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
                          -DUSE_PKG_CONFIG=${use_pkg_config}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the consumer did not build through ${way}:\n${out}")
  endif()
  execute_process(COMMAND "${build}/consumer" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
    message(FATAL_ERROR "the consumer built through ${way} printed '${out}' with status ${rc}, want '${want}'")
  endif()
endforeach()

if(PYTHON)
  file(GLOB_RECURSE init "${prefix}/__init__.py")
  list(FILTER init INCLUDE REGEX "/overlaps/__init__.py$")
  get_filename_component(package "${init}" DIRECTORY)
  get_filename_component(site "${package}" DIRECTORY)
  set(ENV{PYTHONPATH} "${site}")
  execute_process(COMMAND "${PYTHON}" -c "import overlaps; print(overlaps.count_pairs([[0, 0, 2, 2], [2, 2, 3, 3]]))"
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "1\n")
    message(FATAL_ERROR "the installed Python package printed '${out}' with status ${rc}: ${err}")
  endif()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
