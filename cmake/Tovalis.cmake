# Shared build settings: warnings as errors, sanitizers, and a helper for test executables.

set(TOVALIS_SANITIZE "" CACHE STRING "Sanitizers to build with (e.g. address,undefined)")

add_library(tovalis_warnings INTERFACE)
target_compile_options(tovalis_warnings INTERFACE -Wall -Wextra -Werror)

if(TOVALIS_SANITIZE)
  add_compile_options(-fsanitize=${TOVALIS_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TOVALIS_SANITIZE})
endif()

# Where the tests find scripts and generated fixtures.
set(TOVALIS_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

# Windows cross compiler, used for the Wine runner and for test fixtures when present.
find_program(TOVALIS_MINGW_CC x86_64-w64-mingw32-gcc)
find_program(TOVALIS_WINE wine)

# tovalis_add_library(<area> SOURCES ... [LIBS ...]): one static library per source area.
function(tovalis_add_library area)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(tovalis_${area} STATIC ${ARG_SOURCES})
  target_include_directories(tovalis_${area} PUBLIC ${TOVALIS_SOURCE_DIR}/src)
  target_link_libraries(tovalis_${area} PUBLIC ${ARG_LIBS} PRIVATE tovalis_warnings)
endfunction()

# tovalis_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [RESOURCE_LOCK name] [FIXTURES name]): a GoogleTest executable
# registered with ctest. Label "fast" marks tests that need no Wine, no mingw-made fixture and
# no display: `ctest -L fast` runs them alone in seconds.
function(tovalis_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK;FIXTURES" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${TOVALIS_SOURCE_DIR}/src ${TOVALIS_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main tovalis_warnings)
  target_compile_definitions(${name} PRIVATE
    TOVALIS_SOURCE_DIR="${TOVALIS_SOURCE_DIR}"
    TOVALIS_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  include(GoogleTest)
  if(NOT ARG_LABELS)
    set(ARG_LABELS full)
  endif()
  # Tests that share a resource (one cache folder, say) name it, so ctest runs them one at a time.
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Tests that need something made first (the build's Wine prefix, say) name its fixture.
  if(ARG_FIXTURES)
    list(APPEND lock FIXTURES_REQUIRED ${ARG_FIXTURES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ${lock})
endfunction()
