# What `cmake --install` puts in place and how `cpack -G DEB` (or the
# `package` target) wraps it: the programs and their manual pages, nothing of
# the tests or the sample site. Included last, so every program target exists.
include(GNUInstallDirs)

install(TARGETS sitegauge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET sitegauge-report)
  install(TARGETS sitegauge-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/man ${PROJECT_BINARY_DIR}/man)

set(SITEGAUGE_MAINTAINER "sitegauge maintainers <maintainers@users.noreply.c-seed-ea26fa1f.example>"
    CACHE STRING "The Maintainer field of the Debian package")

# The copyright file Debian asks of every package, in its machine-readable
# form. The tree names no licence of its own, so none is claimed here: the
# two fields below say so until the maintainers choose one.
set(SITEGAUGE_LICENSE "none"
    CACHE STRING "The License field of the Debian package's copyright file")
set(SITEGAUGE_LICENSE_TEXT " No licence has been granted; ask the maintainers before redistributing."
    CACHE STRING "The text under the License field, each line indented by one space")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sitegauge)
set(CPACK_PACKAGE_CONTACT "${SITEGAUGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "website auditor: broken links and sitemap differences")
# Lines of the long description as dpkg shows them, kept within 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "sitegauge crawls one website to a bounded depth, reads its XML sitemap and\n"
    "checks the HTTP status of every link it found, on any host. Its report lists\n"
    "the broken links with the pages that carry them, the pages the sitemap\n"
    "forgets and the sitemap entries no link reaches, as a text summary or as\n"
    "JSON for CI.")
if(TARGET sitegauge-report)
  string(APPEND CPACK_PACKAGE_DESCRIPTION
         "\nsitegauge-report turns the JSON report into a self-contained HTML page or\n"
         "a listing for the terminal, and for CI into a Markdown job summary, JUnit\n"
         "XML and CSV, with a verdict in its exit status (--fail-on) and, against an\n"
         "earlier report, only what changed (--baseline).")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Depends line comes from the libraries the programs link, as
# dpkg-shlibdeps reads them; https needs the trusted roots besides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(SITEGAUGE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT SITEGAUGE_DPKG_SHLIBDEPS)
  # CPack would quietly write a package that depends on nothing.
  message(WARNING "dpkg-shlibdeps not found (Debian package dpkg-dev): "
                  "a Debian package built now would list no dependencies")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
