# The command that runs our own programs in a cross build (qemu-arm ...), empty in native builds.
# Tests that start a program of the build put it in front. The emulator is named by its absolute
# path, so a test that empties PATH (to show a missing tool) still runs the fakes it made.
set(VELMORA_EMULATOR "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 velmora_emulator_program)
  find_program(VELMORA_EMULATOR_PATH ${velmora_emulator_program} NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(velmora_emulator_command ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(REMOVE_AT velmora_emulator_command 0)
  string(JOIN " " VELMORA_EMULATOR ${VELMORA_EMULATOR_PATH} ${velmora_emulator_command})
endif()

# velmora_source_mentions(OUT SOURCE PATTERN): OUT is true when a line of the source's text
# matches PATTERN (a source that is not there yet mentions nothing).
function(velmora_source_mentions out source pattern)
  get_filename_component(_path ${source} ABSOLUTE)
  set(_found "")
  if(EXISTS ${_path})
    file(STRINGS ${_path} _found REGEX "${pattern}" LIMIT_COUNT 1)
  endif()
  if(_found)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# velmora_mind_regex(SOURCES...)
# GCC 12 warns falsely (maybe-uninitialized, inside <regex>'s std::function members) when it
# optimises code built with the sanitizers (RelWithDebInfo, Release). Only the sources that include
# <regex> lose that one warning, and only in such builds; at -O0 GCC never gives it anyway.
function(velmora_mind_regex)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT VELMORA_SANITIZE)
    return()
  endif()
  foreach(_source ${ARGN})
    velmora_source_mentions(_regex ${_source} "#include <regex>")
    if(_regex)
      set_property(SOURCE ${_source} APPEND PROPERTY COMPILE_OPTIONS -Wno-maybe-uninitialized)
    endif()
  endforeach()
endfunction()

# velmora_test(NAME SOURCES ... LIBS ...)
# A GoogleTest binary registered with CTest. The source and build folders and the emulator
# (VELMORA_SOURCE_DIR, VELMORA_BINARY_DIR, VELMORA_EMULATOR) are compiled in so a test finds its
# fixtures and the programs it runs without reading the environment; only into the source files
# that name one of them, though: an absolute path on every compile line would make each test's
# compile miss the compiler cache in a clone at another place. A header of the tests that names
# them is not seen here, so the file that includes it fails to compile until it names them too.
function(velmora_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMORA_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  velmora_warnings(${name})
  velmora_mind_regex(${T_SOURCES})
  set(_folders
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELMORA_EMULATOR="${VELMORA_EMULATOR}")
  foreach(_source ${T_SOURCES})
    velmora_source_mentions(_names ${_source} "VELMORA_(SOURCE_DIR|BINARY_DIR|EMULATOR)")
    get_source_file_property(_defined ${_source} COMPILE_DEFINITIONS)
    if(_names AND NOT _defined MATCHES "VELMORA_SOURCE_DIR=")
      set_property(SOURCE ${_source} APPEND PROPERTY COMPILE_DEFINITIONS ${_folders})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  # A failure in a suite's set-up makes GoogleTest print SKIPPED for its tests while the binary
  # fails; ctest's default skip pattern would then hide the failure, so no output counts as a skip.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 SKIP_REGULAR_EXPRESSION "^VELMORA-NO-SKIP-PATTERN$")
endfunction()

# ThreadSanitizer, for the code that runs worker threads beside its loop (scripts/test builds
# fiorin's connection tests with it in a folder of their own). It cannot be combined with
# AddressSanitizer.
option(VELMORA_TSAN "Build with ThreadSanitizer" OFF)
if(VELMORA_TSAN)
  if(VELMORA_SANITIZE)
    message(FATAL_ERROR "VELMORA_TSAN and VELMORA_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
