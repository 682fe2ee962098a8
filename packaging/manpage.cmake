# Manual pages are installed compressed, as Debian expects; the version in
# the page's title comes from the project.
configure_file(man/overlaps.1.in overlaps.1 @ONLY)
add_custom_command(OUTPUT overlaps.1.gz
                   COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/overlaps.1 > overlaps.1.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/overlaps.1 VERBATIM)
add_custom_target(manpage ALL DEPENDS overlaps.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/overlaps.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)

