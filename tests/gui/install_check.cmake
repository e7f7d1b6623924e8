# Installs the build into a scratch prefix and checks that the window program, its desktop
# entry, its icon, its software-centre entry and its manual page land where desktops look for
# them; then that a whole install (what the Debian package holds) has the command line, the Wine
# runner beside it in libexec, and both manual pages, and makes no application the default.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... [-DRUNNER=1] -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component window
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/tovalis share/applications/org.tovalis.Tovalis.desktop
             share/icons/hicolor/scalable/apps/tovalis.svg
             share/metainfo/org.tovalis.Tovalis.metainfo.xml share/man/man1/tovalis.1.gz)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/org.tovalis.Tovalis.desktop entry)
foreach(line "Exec=tovalis %f" "Icon=tovalis" "Type=Application")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks: ${line}")
  endif()
endforeach()
foreach(type application/x-ms-dos-executable application/x-msdownload application/x-msi
             application/vnd.microsoft.portable-executable application/x-ms-installer)
  string(FIND "${entry}" "${type};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry does not open ${type}")
  endif()
endforeach()
# The software-centre entry names the desktop entry it describes.
file(READ ${PREFIX}/share/metainfo/org.tovalis.Tovalis.metainfo.xml metainfo)
string(FIND "${metainfo}" "<launchable type=\"desktop-id\">org.tovalis.Tovalis.desktop</launchable>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the metainfo does not launch org.tovalis.Tovalis.desktop")
endif()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(paths bin/tovalis bin/tovalis-cli share/man/man1/tovalis.1.gz share/man/man1/tovalis-cli.1.gz
          share/doc/tovalis/README.md share/bash-completion/completions/tovalis-cli
          libexec/tovalis/tovalis-wine-guard)
if(RUNNER)
  # Where the launcher looks for it: ../libexec/tovalis beside the program.
  list(APPEND paths libexec/tovalis/tovalis-wine-runner.exe)
endif()
foreach(path ${paths})
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# Installing offers Tovalis as a handler; it never sets a default one.
file(GLOB_RECURSE defaults ${PREFIX}/*mimeapps.list)
if(defaults)
  message(FATAL_ERROR "installs a default-application list: ${defaults}")
endif()
file(REMOVE_RECURSE ${PREFIX})
