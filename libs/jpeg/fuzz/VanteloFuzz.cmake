# Fuzz targets of the image-file readers (libFuzzer). libFuzzer comes with clang, while the
# system is built with g++, so each target is compiled by a custom command that calls clang++
# on the harness and the library's own sources. Targets exist only in the sanitizer build
# (-DVANTELO_SANITIZE=ON) and only when clang++ can link a fuzzer; their CTest entries carry
# the label "fuzz" and run for VANTELO_FUZZ_SECONDS each, starting from the shared test files.
include_guard(GLOBAL)

set(VANTELO_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")

function(_vantelo_fuzz_probe)
  if(DEFINED CACHE{VANTELO_FUZZ_CXX})
    return()
  endif()
  find_program(_clangxx NAMES clang++ clang++-16 clang++-15 clang++-14)
  set(found "")
  if(_clangxx)
    set(dir ${CMAKE_BINARY_DIR}/fuzz-probe)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/probe.cpp
         "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
    execute_process(COMMAND ${_clangxx} -fsanitize=fuzzer,address,undefined ${dir}/probe.cpp
                            -o ${dir}/probe
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(found ${_clangxx})
    endif()
  endif()
  set(VANTELO_FUZZ_CXX "${found}" CACHE INTERNAL "clang++ able to build libFuzzer targets")
  if(NOT found)
    message(STATUS "Fuzz targets: no clang++ with libFuzzer found, skipped")
  endif()
endfunction()

# vantelo_fuzz_target(<name> HARNESS file SOURCES ... INCLUDES ... LIBS ... CORPUS dirs...
#                     [DEFINES names...] [MAX_LEN n])
function(vantelo_fuzz_target name)
  if(NOT VANTELO_SANITIZE OR NOT VANTELO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "HARNESS;MAX_LEN" "SOURCES;INCLUDES;LIBS;CORPUS;DEFINES" ${ARGN})
  _vantelo_fuzz_probe()
  if(NOT VANTELO_FUZZ_CXX)
    return()
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 65536)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name})
  # This folder also holds fuzz_input.h, the input-to-file step every harness shares.
  set(incs -I${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  foreach(i IN LISTS F_INCLUDES)
    list(APPEND incs -I${i})
  endforeach()
  foreach(d IN LISTS F_DEFINES)
    list(APPEND incs -D${d})
  endforeach()
  # Each source is compiled on its own, once per folder for a given set of include folders and
  # definitions: the readers of one library share their sources, and the build runs the
  # compiles side by side. Line tables only: a crash report still names file and line, at a
  # fraction of the compile time of full debugging information.
  set(flags -std=c++17 -O1 -gline-tables-only -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -DVANTELO_BUILDING_LIBRARY ${incs})
  set(objects)
  foreach(src IN LISTS F_HARNESS F_SOURCES)
    string(MD5 key "${src};${flags}")
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/fuzz-objects/${key}.o)
    get_property(made DIRECTORY PROPERTY VANTELO_FUZZ_OBJECTS)
    if(NOT obj IN_LIST made)
      get_filename_component(stem ${src} NAME)
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${VANTELO_FUZZ_CXX} ${flags} -MMD -MF ${obj}.d -c ${src} -o ${obj}
        DEPENDS ${src} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz_input.h
        DEPFILE ${obj}.d
        COMMENT "Compiling ${stem} for the fuzz targets"
        VERBATIM)
      set_property(DIRECTORY APPEND PROPERTY VANTELO_FUZZ_OBJECTS ${obj})
    endif()
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${VANTELO_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${objects} -o ${out} ${F_LIBS}
    DEPENDS ${objects}
    COMMENT "Linking fuzz target fuzz_${name}"
    VERBATIM)
  add_custom_target(fuzz_${name}_target ALL DEPENDS ${out})

  # libFuzzer writes new inputs into its first folder; the shared files are read-only seeds.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus-${name})
  file(MAKE_DIRECTORY ${work})
  set(seeds)
  foreach(c IN LISTS F_CORPUS)
    if(IS_DIRECTORY ${c})
      list(APPEND seeds ${c})
    endif()
  endforeach()
  add_test(NAME fuzz_${name}
           COMMAND ${out} -max_total_time=${VANTELO_FUZZ_SECONDS} -seed=1 -max_len=${F_MAX_LEN}
                   -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 ${work} ${seeds})
  math(EXPR limit "${VANTELO_FUZZ_SECONDS} * 3 + 60")
  # Its known length, for the order of a first run (see vantelo_display_tests).
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT ${limit}
                       COST ${VANTELO_FUZZ_SECONDS})
endfunction()
