# Debian packages, built from the release build with CPack, one per install
# component: the program, the shared library, its development files and the
# Python module (where it is built).

set(packages overlaps liboverlaps${PROJECT_VERSION_MAJOR} liboverlaps-dev)
set(components program library development)
if(TARGET overlaps_python)
  list(APPEND packages python3-overlaps)
  list(APPEND components python)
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
foreach(package component IN ZIP_LISTS packages components)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(OVERLAPS_MAINTAINER "overlaps maintainers <maintainers@overlaps.invalid>"
    CACHE STRING "Maintainer named in the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_PACKAGE_CONTACT "${OVERLAPS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OVERLAPS_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(about_count "Rectangles are closed, so touching edges and corners
count. The count is exact for every input and takes O(k log k) time for
k rectangles, on every CPU the process may run on.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME overlaps)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "${PROJECT_DESCRIPTION}
overlaps is a filter that reads axis-parallel rectangles with integer
corners from standard input and prints how many unordered pairs of them
share a lattice point. Rectangles are closed, so touching edges and corners
count. The count is exact for every input, malformed and truncated ones
included, over the whole signed 32-bit coordinate range, and takes
O(k log k) time for k rectangles.")

set(library_package liboverlaps${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "Count overlapping pairs of boxes (shared library)
A C++ library that counts how many unordered pairs of axis-parallel boxes
overlap, within one set or between two, for boxes with 32-bit or 64-bit
integer or double coordinates held in memory. ${about_count}")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liboverlaps-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${library_package} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Count overlapping pairs of boxes (development files)
The C++ header, the CMake package (find_package(overlaps)) and the
pkg-config file of the library that counts how many unordered pairs of
axis-parallel boxes overlap, within one set or between two.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-overlaps)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Count overlapping pairs of boxes (Python 3 module)
The overlaps module counts how many unordered pairs of axis-parallel boxes
overlap, within one set or between two, for boxes given as NumPy arrays of
shape (n, 4) of any integer or floating-point type. ${about_count}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${OVERLAPS_PYTHON_DEPENDS}")

include(CPack)
