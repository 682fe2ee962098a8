# Runs the Python tests with ThreadSanitizer's runtime preloaded: the
# interpreter is not built with it, and the module cannot be loaded without
# it ("cannot allocate memory in static TLS block"). Every interpreter the
# tests start inherits it: the child that Ctrl-C stops, Dask's scheduler and
# workers. Each process writes its reports to a file of its own in SCRATCH,
# so that one from a worker, whose output goes to a log, is seen too; any
# report fails the test, as a failing test does.
#   -DPYTHON=... -DTESTS=... -DRUNTIME=... -DSCRATCH=...
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(ENV{LD_PRELOAD} "${RUNTIME}")
# An allocation too large to make returns null, as the allocator it replaces
# does, so that the tests of MemoryError see one.
# The tests of Ctrl-C, whose long calls take minutes here, are skipped.
set(ENV{OVERLAPS_UNDER_TSAN} 1)
set(ENV{TSAN_OPTIONS} "$ENV{TSAN_OPTIONS} log_path=${SCRATCH}/report allocator_may_return_null=1 suppressions=${CMAKE_CURRENT_LIST_DIR}/python_tsan.supp")
execute_process(COMMAND "${PYTHON}" -m pytest -q -p no:cacheprovider "${TESTS}" RESULT_VARIABLE rc)
file(GLOB reports "${SCRATCH}/report.*")
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  message("${report}:\n${text}")
endforeach()
list(LENGTH reports n)
if(n GREATER 0 OR NOT rc EQUAL 0)
  message(FATAL_ERROR "pytest under ThreadSanitizer: status ${rc}, ${n} processes reported")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
