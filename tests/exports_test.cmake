# The shared library exports exactly the symbols its symbols file lists.
#   -DNM=... -DLIBRARY=... -DSYMBOLS=...
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE out
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)
file(STRINGS "${SYMBOLS}" listed REGEX "^[^#]")
list(TRANSFORM listed REPLACE " .*" "")
list(SORT listed)
if(NOT exported STREQUAL listed)
  message(FATAL_ERROR "the library exports\n  ${exported}\nbut its symbols file lists\n  ${listed}")
endif()
