# What a package holds beyond the programs (manual pages, the software-centre entry, the README)
# and the Debian package that `cpack -G DEB` makes from a release build directory.
include(GNUInstallDirs)

# Manual pages, compressed at build time as Debian wants them (-n: no name or time stamp in the
# .gz, so that the same page always compresses to the same bytes).
find_program(TOVALIS_GZIP gzip)
set(man_pages tovalis-cli)
if(TARGET tovalis)
  list(APPEND man_pages tovalis)
endif()
set(man_outputs)
foreach(page ${man_pages})
  set(source ${TOVALIS_SOURCE_DIR}/docs/${page}.1)
  if(TOVALIS_GZIP)
    set(output ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_BINARY_DIR}/man/${page}.1
      COMMAND ${TOVALIS_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/man/${page}.1
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}(1)"
      VERBATIM)
  else()
    set(output ${source})
  endif()
  list(APPEND man_outputs ${output})
  if(page STREQUAL "tovalis")
    set(component window)
  else()
    set(component Unspecified)
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(tovalis_man ALL DEPENDS ${man_outputs})

if(TARGET tovalis)
  install(FILES ${TOVALIS_SOURCE_DIR}/data/org.tovalis.Tovalis.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
endif()
install(FILES ${TOVALIS_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovalis)

# Everything the install rules take, so that a package is made without building the tests:
# cmake --build DIR --target tovalis_package, then cpack.
add_custom_target(tovalis_package)
foreach(target tovalis tovalis-cli tovalis_wine_runner tovalis_wine_guard tovalis_man)
  if(TARGET ${target})
    add_dependencies(tovalis_package ${target})
  endif()
endforeach()

# The Debian package: everything installed, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovalis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tovalis")
set(CPACK_PACKAGE_CONTACT "Tovalis developers <maintainers@tovalis.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "identify a Windows installer and its silent-install key")
# Debian shows the description as written: lines under 80 columns, an empty line between
# paragraphs (CPack indents them and turns empty lines into " .").
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Tovalis examines one Windows program file (.exe, .msi or .dll): it shows the"
  "fields of its version resource, tells whether its Authenticode signature is"
  "trusted, identifies which installer builder or self-extracting archiver"
  "produced it, and shows the command-line key that makes that installer run"
  "silently. It runs the file with that key through Wine and reports the"
  "installer's full exit code."
  ""
  "The window is tovalis; tovalis-cli gives the same result as text or JSON.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tovalis.org")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared libraries the programs load (Qt 6, the C library) come from dpkg-shlibdeps;
# yaml-cpp (the manifests) is linked in from its static archive where there is one.
# OpenSSL's libcrypto is loaded only when a file needs it, and tovalis-cli loads XCB and zlib
# only for a sandboxed run, so shlibdeps does not see them: their packages are named here. Vectorscan is linked in from its static archive, and tovalis-cli carries the
# C++ runtime inside, so neither needs a package at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Wine runs the files (the run buttons, --run); Tovalis finds wine64 or wine.
# tovalis-cli loads ICU (a language id as a BCP 47 tag) only when a file has a language: its
# package, for the major version built against, is named here too.
find_package(ICU COMPONENTS uc)
string(REGEX MATCH "^[0-9]+" tovalis_icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libssl3 (>= 3.0.0), libxcb1, zlib1g, libicu${tovalis_icu_major}, wine64 | wine")
# Wine's 32-bit part for 32-bit installers (needs the i386 architecture), Wine's fonts for the
# installers' own windows, xdg-open for files that are not programs, and a CJK font for
# version fields in Chinese, Japanese or Korean, and bubblewrap with a virtual display for
# sandboxed runs (--sandbox).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "wine32, fonts-wine, xdg-utils, fonts-noto-cjk | fonts-wqy-microhei, bubblewrap, xvfb")

include(CPack)
