# Installs the build into a scratch prefix and checks that the window program, its desktop
# entry and its icon land where desktops look for them.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component window
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/tovalis share/applications/tovalis.desktop
             share/icons/hicolor/scalable/apps/tovalis.svg)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/tovalis.desktop entry)
foreach(line "Exec=tovalis %f" "Icon=tovalis" "Type=Application")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks: ${line}")
  endif()
endforeach()
foreach(type application/x-ms-dos-executable application/x-msdownload application/x-msi
             application/vnd.microsoft.portable-executable)
  string(FIND "${entry}" "${type};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry does not open ${type}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
