# Helpers shared by every library folder.

# vantelo_library(NAME <short> SOURCES ... [LINKS ...] [UNDEFINED_OK])
# Builds libvantelo-<short>.so from an object library (tests link the objects directly, so
# hidden internals stay testable) and installs its one public header
# include/vantelo-<short>.h as include/vantelo/vantelo-<short>.h.
# UNDEFINED_OK: the library may leave symbols of its peers undefined (they are resolved in
# every program, which links all libraries); no cyclic CMake link is needed for that.
# Only the flat C functions are exported: a version script keeps the C++ template code that the
# library instantiates (standard containers, which keep default visibility) inside it.
function(vantelo_library)
  cmake_parse_arguments(V "UNDEFINED_OK" "NAME" "SOURCES;LINKS;PRIVATE_LINKS;INCLUDES" ${ARGN})
  set(obj vantelo-${V_NAME}-obj)
  add_library(${obj} OBJECT ${V_SOURCES})
  target_include_directories(${obj}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${V_INCLUDES})
  target_compile_definitions(${obj} PRIVATE VANTELO_BUILDING_LIBRARY)
  target_link_libraries(${obj} PUBLIC ${V_LINKS} PRIVATE ${V_PRIVATE_LINKS})

  add_library(vantelo-${V_NAME} SHARED $<TARGET_OBJECTS:${obj}>)
  set_target_properties(vantelo-${V_NAME} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
  target_include_directories(vantelo-${V_NAME} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vantelo>)
  target_link_libraries(vantelo-${V_NAME} PUBLIC ${V_LINKS} PRIVATE ${V_PRIVATE_LINKS})
  if(NOT V_UNDEFINED_OK)
    target_link_options(vantelo-${V_NAME} PRIVATE -Wl,--no-undefined)
  endif()
  set(map ${PROJECT_SOURCE_DIR}/cmake/flat-exports.map)
  target_link_options(vantelo-${V_NAME} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET vantelo-${V_NAME} APPEND PROPERTY LINK_DEPENDS ${map})
  install(TARGETS vantelo-${V_NAME} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/vantelo-${V_NAME}.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantelo)
endfunction()

# vantelo_test_pch(<target> <kind> <header>...): precompiled headers shared by the test programs
# of one kind. The first program of a kind compiles them; the others use its copy, which the
# compiler accepts only under the same flags: programs that differ in flags (OpenMP, say) are
# of different kinds. Only outside headers go in, so editing our own headers rebuilds no more
# than before. C sources get none.
function(vantelo_test_pch target kind)
  get_property(first GLOBAL PROPERTY VANTELO_PCH_${kind})
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    foreach(h IN LISTS ARGN)
      target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
    endforeach()
    set_property(GLOBAL PROPERTY VANTELO_PCH_${kind} ${target})
  endif()
endfunction()

# The time after which CTest ends a test as hung. It is generous on purpose: a busy machine runs
# the tests many times slower than a quiet one, and this limit measures no speed (the benchmarks
# in bench/ do). A whole number in VANTELO_TEST_TIME_SCALE at configure time stretches it, as
# that variable stretches the tests' own waits when they run (testsupport/testwait.h).
set(VANTELO_TEST_TIMEOUT 1500)
if("$ENV{VANTELO_TEST_TIME_SCALE}" MATCHES "^[1-9][0-9]*$")
  math(EXPR VANTELO_TEST_TIMEOUT "${VANTELO_TEST_TIMEOUT} * $ENV{VANTELO_TEST_TIME_SCALE}")
endif()

# vantelo_test(<name> SOURCES ... LINKS ... [INCLUDES ...] [TIMEOUT s] [WRAPPER program args...])
# TIMEOUT: a longer limit than VANTELO_TEST_TIMEOUT for a test that needs it; a shorter one is
# raised to it.
# One GoogleTest executable registered with CTest. Links the test-support library, which
# knows where the shared test data lives.
function(vantelo_test name)
  if(NOT VANTELO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LINKS;INCLUDES;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # A test program's own code (cases, tables, expected values) is compiled without optimisation:
  # it is most of the build's compile time, and optimising it makes the tests no more telling.
  # The libraries under test keep the build's flags; their objects are compiled in their own
  # targets.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0>)
  # In the sanitizer build the same holds for the undefined-behaviour checks, which cost a third
  # of a test source's compile time there: the libraries under test keep them, and the test
  # programs keep AddressSanitizer (their buffers, heap and stack, still carry its red zones).
  if(VANTELO_SANITIZE)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize=undefined>)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${T_INCLUDES})
  # Libraries may leave peer symbols undefined; a program resolves them by linking every
  # library that exists.
  set(peers)
  foreach(lib core deghost denoise balance coloradjust tonemap jpeg tiff raw align defringe meta colour)
    list(APPEND peers $<TARGET_NAME_IF_EXISTS:vantelo-${lib}>)
  endforeach()
  # Keep every library even when the program calls nothing in it directly: a library it does
  # call may rely on that one for its undefined peer symbols (Debian's gcc links --as-needed).
  target_link_options(${name} PRIVATE -Wl,--no-as-needed)
  target_link_libraries(${name} PRIVATE ${T_LINKS} ${peers} vantelo-testsupport GTest::gtest GTest::gtest_main)
  # The test framework's header costs a second or more in every test source. The GUI's tests
  # get a larger set with the toolkit's headers where they are made (VanteloMisc/).
  if(NOT vantelo-gui-lib IN_LIST T_LINKS)
    set(kind tests)
    if(OpenMP::OpenMP_CXX IN_LIST T_LINKS)
      set(kind tests-openmp)
    endif()
    vantelo_test_pch(${name} ${kind} <gtest/gtest.h> <algorithm> <cmath> <cstdint> <cstdio>
                     <cstdlib> <cstring> <fstream> <functional> <map> <memory> <sstream> <string>
                     <thread> <vector>)
  endif()
  if(NOT T_TIMEOUT OR T_TIMEOUT LESS VANTELO_TEST_TIMEOUT)
    set(T_TIMEOUT ${VANTELO_TEST_TIMEOUT})
  endif()
  # WRAPPER: a program (and its arguments) the test runs under, e.g. scripts/with-xvfb.
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# Every library of the system, for programs (which resolve the peers' undefined symbols).
function(vantelo_link_all target)
  target_link_options(${target} PRIVATE -Wl,--no-as-needed)
  foreach(lib core deghost denoise balance coloradjust tonemap jpeg tiff raw align defringe meta colour)
    target_link_libraries(${target} PRIVATE $<TARGET_NAME_IF_EXISTS:vantelo-${lib}>)
  endforeach()
endfunction()

# vantelo_data_files(FILES <file>... [DESTINATION <subfolder>])
# Data of the GUI program: copied into <build>/share/vantelo/[<subfolder>/] beside <build>/bin,
# where the program finds them when run from the build tree, and installed to
# <prefix>/share/vantelo/[<subfolder>/]. Relative file names are taken from the calling folder.
# Everything goes into the target vantelo-data, which the program depends on.
function(vantelo_data_files)
  cmake_parse_arguments(D "" "DESTINATION" "FILES" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/share/vantelo)
  set(dest ${CMAKE_INSTALL_DATADIR}/vantelo)
  if(D_DESTINATION)
    string(APPEND dir /${D_DESTINATION})
    string(APPEND dest /${D_DESTINATION})
  endif()
  set(outputs)
  foreach(f IN LISTS D_FILES)
    get_filename_component(src ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${f} NAME)
    add_custom_command(OUTPUT ${dir}/${name}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dir}/${name}
                       DEPENDS ${src} VERBATIM)
    list(APPEND outputs ${dir}/${name})
    install(FILES ${src} DESTINATION ${dest})
  endforeach()
  string(MAKE_C_IDENTIFIER "${CMAKE_CURRENT_SOURCE_DIR}-${D_DESTINATION}-${D_FILES}" id)
  string(MD5 id "${id}")
  add_custom_target(vantelo-data-${id} DEPENDS ${outputs})
  if(NOT TARGET vantelo-data)
    add_custom_target(vantelo-data ALL)
  endif()
  add_dependencies(vantelo-data vantelo-data-${id})
endfunction()
