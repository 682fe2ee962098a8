# Installs the build into a scratch DESTDIR and runs the installed binary on
# an example.  -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=...
file(REMOVE_RECURSE "${SCRATCH}")
set(ENV{DESTDIR} "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f usr/bin/overlaps usr/share/man/man1/overlaps.1.gz)
  if(NOT EXISTS "${SCRATCH}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
execute_process(COMMAND "${SCRATCH}/usr/bin/overlaps" INPUT_FILE "${SOURCE_DIR}/examples/road.in"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ "${SOURCE_DIR}/examples/road.out" want)
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "installed overlaps printed '${out}' with status ${rc}, want '${want}'")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
