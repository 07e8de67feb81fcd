# The Debian package (cpack -G DEB, made by scripts/build-deb): the program,
# its desktop entry, icon and manual page, and the copyright and changelog
# files Debian's policy asks for. Its dependencies are found by
# dpkg-shlibdeps from the libraries the program links, so that
# `apt install ./quorbel-log-parser_*.deb` brings what it needs to run and
# nothing of the build.
set(QLP_DEB_MAINTAINER "The QuorbelLogParser developers <quorbel-log-parser@users.noreply.invalid>"
    CACHE STRING "The Debian package's Maintainer field")

set(qlp_doc ${CMAKE_INSTALL_DATADIR}/doc/quorbel-log-parser)
set(qlp_deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian-package)
# The changelog's date is the build's (SOURCE_DATE_EPOCH, which CMake's
# TIMESTAMP honours): the same source packs to the same bytes.
string(TIMESTAMP QLP_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/debian/changelog.in ${qlp_deb_dir}/changelog @ONLY)
# gzip -n: no name or time in the compressed files.
add_custom_command(OUTPUT ${qlp_deb_dir}/changelog.gz ${qlp_deb_dir}/quorbel-log-parser.1.gz
    COMMAND gzip -n -9 -c ${qlp_deb_dir}/changelog > ${qlp_deb_dir}/changelog.gz
    COMMAND gzip -n -9 -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/quorbel-log-parser.1
            > ${qlp_deb_dir}/quorbel-log-parser.1.gz
    DEPENDS ${qlp_deb_dir}/changelog packaging/debian/quorbel-log-parser.1
    VERBATIM)
add_custom_target(qlp_debian_docs ALL
    DEPENDS ${qlp_deb_dir}/changelog.gz ${qlp_deb_dir}/quorbel-log-parser.1.gz)
install(FILES ${qlp_deb_dir}/quorbel-log-parser.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/debian/copyright ${qlp_deb_dir}/changelog.gz DESTINATION ${qlp_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorbel-log-parser)
set(CPACK_PACKAGE_VENDOR "The QuorbelLogParser developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QLP_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rename Quorbel KST-12-6-2 log files by their date and time")
set(CPACK_PACKAGE_DESCRIPTION "A small window that lists the log files of a folder with the date and time
found in each and the name it would get (TESTLog YYYY.MM.DD_HH-mm-ss.txt,
which sorts by time), then renames them in place once confirmed. A name
already taken is never overwritten, and nothing else is removed.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Folders as Debian has them (root's, 0755), whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# cpack builds only what the package holds (scripts/build-deb names it), not
# the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
