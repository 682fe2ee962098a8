# Debian packages, built from the release build with CPack, one per install
# component: the program, the shared library, its development files and the
# Python module (where it is built).

set(library_package liboverlaps${PROJECT_VERSION_MAJOR})
set(packages overlaps ${library_package} liboverlaps-dev)
set(components program library development)
set(binaries $<TARGET_FILE_NAME:overlaps> $<TARGET_FILE_NAME:overlaps_library> "")
set(binary_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR} "")
if(TARGET overlaps_python)
  list(APPEND packages python3-overlaps)
  list(APPEND components python)
  list(APPEND binaries $<TARGET_FILE_NAME:overlaps_python>)
  list(APPEND binary_dirs ${OVERLAPS_PYTHON_DIR}/overlaps)
endif()

# The licence, as a machine-readable copyright file, and the changelog, as
# Debian keeps them for every package.
file(READ LICENSE licence)
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " OVERLAPS_LICENSE_TEXT " ${licence}")
configure_file(packaging/copyright.in copyright @ONLY)
add_custom_command(OUTPUT changelog.gz
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
                   DEPENDS packaging/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS changelog.gz)
foreach(package component binary dir IN ZIP_LISTS packages components binaries binary_dirs)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  # The compiler's version notes in .comment are of no use to a user.
  if(binary)
    install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                                  \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/${binary})"
            COMPONENT ${component})
  endif()
endforeach()

# What dpkg needs to know of the shared library: the package that provides
# its SONAME, every symbol it exports and since when, and the trigger that
# updates the loader's cache.
set(control ${PROJECT_BINARY_DIR}/debian/library)
file(STRINGS packaging/liboverlaps.symbols symbols REGEX "^[^#]")
list(TRANSFORM symbols REPLACE "^([^ ]+) " " \\1@Base ")
list(JOIN symbols "\n" symbols)
file(WRITE ${control}/symbols
     "liboverlaps.so.${PROJECT_VERSION_MAJOR} ${library_package} #MINVER#\n"
     "* Build-Depends-Package: liboverlaps-dev\n${symbols}\n")
file(WRITE ${control}/shlibs
     "liboverlaps ${PROJECT_VERSION_MAJOR} ${library_package} (>= ${PROJECT_VERSION})\n")
file(WRITE ${control}/triggers "activate-noawait ldconfig\n")

set(OVERLAPS_MAINTAINER "overlaps maintainers <maintainers@overlaps.invalid>"
    CACHE STRING "Maintainer named in the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_PACKAGE_CONTACT "${OVERLAPS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OVERLAPS_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# CPack calls ldconfig from the library's maintainer scripts, where Debian
# now uses the trigger above: this takes those scripts out again.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/drop_ldconfig_scripts.cmake)
set(CPACK_OVERLAPS_LIBRARY_PACKAGE ${library_package})

# Each description: its synopsis, then its paragraph. CPack would put the
# project's summary above every one of them, unless the summary is CPack's
# own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME overlaps)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${PROJECT_DESCRIPTION}
overlaps is a filter that reads axis-parallel rectangles with integer
corners from standard input and prints how many unordered pairs of them
share a lattice point. Rectangles are closed, so touching edges and corners
count. The count is exact for every input, malformed and truncated ones
included, over the whole signed 32-bit coordinate range, and takes
O(k log k) time for k rectangles.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${control}/shlibs ${control}/symbols
                                               ${control}/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "count overlapping pairs of boxes (shared library)
A C++ library that counts how many unordered pairs of axis-parallel boxes
overlap, within one set or between two, for boxes in memory with 32-bit or
64-bit integer or double coordinates. Boxes are closed, so touching edges
and corners count. The count is exact and takes O(n log n) time for n
boxes, on as many threads as the caller asks.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liboverlaps-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${library_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "count overlapping pairs of boxes (development files)
The C++ header, the CMake package (find_package(overlaps)) and the
pkg-config file of the library that counts how many unordered pairs of
axis-parallel boxes overlap, within one set or between two.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-overlaps)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${OVERLAPS_PYTHON_DEPENDS}")
# overlaps.dask, the counts on a Dask cluster, needs these; the rest of the module does not.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-pandas")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "count overlapping pairs of boxes (Python 3 module)
The overlaps module counts how many unordered pairs of axis-parallel boxes
overlap, within one set or between two, for boxes given as NumPy arrays of
shape (n, 4) of any integer or floating-point type. Boxes are closed, so
touching edges and corners count. The count is exact and takes O(n log n)
time for n boxes, on every CPU the process may run on.")

include(CPack)
