# Helpers that keep every folder's CMakeLists.txt a plain list of sources.

# The sources of a library, tool or test program compile in batches, each batch one translation
# unit (CMake's unity build), so the headers are read and their templates instantiated once per
# batch. A batch takes the target's sources in order while its estimated processor time stays
# within TERVIX_BATCH_SECONDS: cmake/TervixUnitCosts.cmake holds what each source costs compiled
# alone and what a target's batch pays only once (scripts/unit-costs.py measures both). So a heavy
# file is not held up behind many others when it changes, and light files share one unit.
# TERVIX_MODULE_BATCH (libraries and tools) and TERVIX_TEST_BATCH (test programs) cap the files of
# one batch: 1 compiles file by file; 0 with TERVIX_BATCH_SECONDS 0 makes one batch of a target.
# A source with compile options or definitions of its own, or one that skips the precompiled
# header, compiles alone. A source's own helpers live in an anonymous namespace (or are static)
# under names no other file of its target uses, and its using-directives, aliases, using-
# declarations and macros end with it (a test file keeps them in a namespace of its own): in one
# unit every file shares the anonymous namespace, and GCC lets a later alias of a name quietly win.
# The costs are measured in the sanitizer test tree, where a unit's time is what a developer waits
# for after an edit. There a batch takes about 18 estimated seconds: every test program's unit
# reads the fixtures' and the program's headers and instantiates their templates again (two to
# four seconds of a unit there), so batches twice as large as 9 seconds' took about a quarter less
# processor time for the command layers and test programs (a test program of three files: 6.3 s
# in one unit against 14.2 s in three), while the largest unit stays under half a minute. An
# optimised build pays far more per unit (every batch optimises the inline
# code of the headers again), so there every batch takes sixteen files whatever their time: about
# a tenth less processor time than eight, while one batch per target would leave the application's
# single unit compiling for minutes on one core.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(tervix_batch_seconds 18)
else()
  set(tervix_batch_seconds 0)
endif()
set(TERVIX_MODULE_BATCH 16 CACHE STRING
  "Most source files of a library or tool compiled as one unit")
set(TERVIX_TEST_BATCH 16 CACHE STRING "Most source files of a test program compiled as one unit")
set(TERVIX_BATCH_SECONDS ${tervix_batch_seconds} CACHE STRING
  "Estimated processor seconds of one batch (0: no limit)")
include(TervixUnitCosts)

# tervix_batched(TARGET...) compiles the libraries' or tools' sources in batches.
function(tervix_batched)
  foreach(target IN LISTS ARGN)
    tervix_batch_sources(${target} ${TERVIX_MODULE_BATCH})
  endforeach()
endfunction()

# tervix_batch_sources(TARGET MOST_FILES): packs the target's sources into unity groups once its
# folder (and the folders below it, which may add sources) has been read.
function(tervix_batch_sources target most)
  if(NOT most EQUAL 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A deferred call reads its arguments when it runs: write the values in now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tervix_pack_batches [[${target}]] ${most})")
  endif()
endfunction()

function(tervix_pack_batches target most)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(shared ${TERVIX_BATCH_SHARED_DEFAULT})
  if(DEFINED TERVIX_BATCH_SHARED_${target})
    set(shared ${TERVIX_BATCH_SHARED_${target}})
  endif()
  math(EXPR budget "${TERVIX_BATCH_SECONDS} * 1000")
  set(batch 0)
  set(files 0)
  set(estimate 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE)
    # CMake compiles these alone whatever the group says; they take no room in a batch.
    set(alone OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION SKIP_PRECOMPILE_HEADERS COMPILE_OPTIONS
                     COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${source}" ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE key)
    set(cost ${TERVIX_UNIT_COST_DEFAULT})
    if(DEFINED TERVIX_UNIT_COST_${key})
      set(cost ${TERVIX_UNIT_COST_${key}})
    endif()
    # A batch pays the shared part once and each source's own part: at least half of what the
    # source costs alone, since a light source usually reads lighter headers than its target's
    # average and saves less than the shared part in a batch.
    math(EXPR own "${cost} - ${shared}")
    math(EXPR half "${cost} / 2")
    if(own LESS half)
      set(own ${half})
    endif()
    if(own LESS 100)
      set(own 100)
    endif()
    math(EXPR next "${estimate} + ${own}")
    if(files GREATER 0 AND ((most GREATER 0 AND files EQUAL most) OR
                            (budget GREATER 0 AND next GREATER budget)))
      math(EXPR batch "${batch} + 1")
      set(files 0)
    endif()
    # A batch's first source pays the shared part too.
    if(files EQUAL 0)
      set(next ${cost})
    endif()
    set(estimate ${next})
    math(EXPR files "${files} + 1")
    set_property(SOURCE "${source}" PROPERTY UNITY_GROUP "${target}_${batch}")
  endforeach()
endfunction()

# tervix_without_access_checks(TARGET...): under the sanitizers the targets' own code goes without
# the undefined-behaviour sanitizer's null, alignment and object-size checks. Those three put a
# check and a relocated record of its source place on nearly every access through a pointer or
# reference: a quarter to a third of a file's compile time, and tens of megabytes of data that
# every process of the test suite copies and relocates before main. The address sanitizer still
# stops a null dereference and an access out of bounds. For the command layers, whose own code is
# commands, records and JSON, and for the engine's operations and the panorama library, whose
# pixel loops are most of the suite's time: the libraries that parse files and streams keep every
# check.
set(TERVIX_NO_ACCESS_CHECKS -fno-sanitize=null,alignment,object-size)
function(tervix_without_access_checks)
  if(TERVIX_SANITIZE)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE ${TERVIX_NO_ACCESS_CHECKS})
    endforeach()
  endif()
endfunction()

# tervix_optimised_in_debug(TARGET...): the targets compile at -O2 in the Debug build too, with
# every sanitizer check they have there. For the libraries whose loops over pixels and graphs are
# most of the test suite's processor time: unoptimised and instrumented, a panorama's blur and
# seam cut run several times slower than optimised and instrumented. The flow-based warnings GCC
# only gives when it optimises stay warnings there, as in the optimised builds
# (TERVIX_OPTIMISED_WARNINGS, the top CMakeLists.txt).
function(tervix_optimised_in_debug)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -O2 ${TERVIX_OPTIMISED_WARNINGS})
    endforeach()
  endif()
endfunction()

# tervix_module(NAME [DEPS target...] [SOURCES file...] [PCH_FROM target])
# One library per source folder, target tervix_<NAME>, alias tervix::<NAME>: static, or shared
# when TERVIX_SHARED_MODULES is on (the test build, whose two hundred programs then share one copy
# of each library instead of carrying it each: tens of gigabytes less on disk and far shorter links).
# Headers are included as "<NAME>/header.h" from the src/ folder. PCH_FROM reads the precompiled
# header another library built with the same options and definitions, instead of building one of
# its own (each is about 100 MB): the test build stops on one the compiler refuses (-Winvalid-pch,
# -Werror), so a library whose options part from its source's must build its own again.
function(tervix_module name)
  cmake_parse_arguments(ARG "" "PCH_FROM" "DEPS;SOURCES" ${ARGN})
  # The anchor file lets a folder declare its library before its first source lands.
  set(anchor "${CMAKE_CURRENT_BINARY_DIR}/tervix_${name}_anchor.cpp")
  file(CONFIGURE OUTPUT "${anchor}" CONTENT "// library anchor for tervix_${name}\n")
  if(TERVIX_SHARED_MODULES)
    add_library(tervix_${name} SHARED "${anchor}" ${ARG_SOURCES})
  else()
    add_library(tervix_${name} STATIC "${anchor}" ${ARG_SOURCES})
  endif()
  add_library(tervix::${name} ALIAS tervix_${name})
  # No per-library export macro (tervix_<NAME>_EXPORTS): nothing reads one, and a precompiled header
  # built with a macro defined is refused by a library without it, so none could be shared.
  set_target_properties(tervix_${name} PROPERTIES DEFINE_SYMBOL "")
  # Loaded with the program and never opened later, the libraries keep their thread-local
  # variables in the static block, at a fixed offset from the thread pointer: otherwise every access
  # calls __tls_get_addr, which the address sanitizer intercepts as well.
  if(TERVIX_SHARED_MODULES)
    target_compile_options(tervix_${name} PRIVATE -ftls-model=initial-exec)
  endif()
  target_include_directories(tervix_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(tervix_${name} PUBLIC ${ARG_DEPS})
  # The library's sources read the common standard headers from one precompiled header (a source
  # with options of its own skips it: set SKIP_PRECOMPILE_HEADERS on it).
  target_link_libraries(tervix_${name} PRIVATE fmt::fmt)
  if(ARG_PCH_FROM)
    target_precompile_headers(tervix_${name} REUSE_FROM ${ARG_PCH_FROM})
  else()
    target_precompile_headers(tervix_${name} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/src/precompiled.h>")
  endif()
  tervix_batched(tervix_${name})
endfunction()

# The most GoogleTest cases of one suite that share a process (1: every case in its own process).
set(TERVIX_TESTS_PER_PROCESS 8 CACHE STRING "GoogleTest cases of one suite run in one process")

# tervix_test(NAME SOURCES file... [LIBS target...] [TIMEOUT seconds per case] [PER_PROCESS n])
# One GoogleTest executable. Once it is linked, its cases are listed and registered for CTest in
# groups of consecutive cases of one suite, one process each (cmake/TervixTestGroups.cmake), with
# the working directory set to the test folder of the source tree. PER_PROCESS lowers the group
# size for a program whose cases are long.
function(tervix_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PER_PROCESS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(per_process ${TERVIX_TESTS_PER_PROCESS})
  if(ARG_PER_PROCESS AND ARG_PER_PROCESS LESS per_process)
    set(per_process ${ARG_PER_PROCESS})
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} fmt::fmt tervix_gtest_main GTest::gtest)
  # nlohmann/json's parser and writer, compiled once for the files that include
  # "support/nlohmann.h" (an archive: a program that does not use them links nothing of it).
  target_link_libraries(test_${name} PRIVATE tervix::test_json)
  target_compile_options(test_${name} PRIVATE -pthread)
  tervix_batch_sources(test_${name} ${TERVIX_TEST_BATCH})
  if(TARGET tervix_test_pch)
    target_precompile_headers(test_${name} REUSE_FROM tervix_test_pch)
  endif()
  target_compile_definitions(test_${name} PRIVATE
    TERVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TERVIX_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")

  set(base "${CMAKE_CURRENT_BINARY_DIR}/test_${name}")
  set(emulator "$<TARGET_PROPERTY:test_${name},CROSSCOMPILING_EMULATOR>")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(EXISTS [==[$<TARGET_FILE:test_${name}>]==])
  if(NOT EXISTS [==[${base}_groups.cmake]==] OR
     NOT [==[${base}_groups.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:test_${name}>]==] OR
     NOT [==[${base}_groups.cmake]==] IS_NEWER_THAN [==[${base}_include.cmake]==] OR
     NOT [==[${base}_groups.cmake]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/TervixTestGroups.cmake]==])
    set(TEST_EXECUTABLE [==[$<TARGET_FILE:test_${name}>]==])
    set(TEST_EXECUTOR [==[${emulator}]==])
    set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_SOURCE_DIR}]==])
    set(TEST_PER_PROCESS ${per_process})
    set(TEST_TIMEOUT ${ARG_TIMEOUT})
    set(TEST_LABELS [==[${name}]==])
    set(CTEST_FILE [==[${base}_groups.cmake]==])
    include([==[${PROJECT_SOURCE_DIR}/cmake/TervixTestGroups.cmake]==])
  endif()
  include([==[${base}_groups.cmake]==])
else()
  add_test([==[test_${name}_NOT_BUILT]==] [==[test_${name}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
  # The groups are written when the program is linked, so the listings run in parallel with the
  # build; ctest lists again only a program whose groups are older than it or than their rules.
  add_custom_command(TARGET test_${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
      "${CMAKE_COMMAND}"
      "-DTEST_EXECUTABLE=$<TARGET_FILE:test_${name}>"
      "-DTEST_EXECUTOR=${emulator}"
      "-DTEST_WORKING_DIR=${CMAKE_CURRENT_SOURCE_DIR}"
      "-DTEST_PER_PROCESS=${per_process}"
      "-DTEST_TIMEOUT=${ARG_TIMEOUT}"
      "-DTEST_LABELS=${name}"
      "-DCTEST_FILE=${base}_groups.cmake"
      -P "${PROJECT_SOURCE_DIR}/cmake/TervixTestGroups.cmake"
    VERBATIM)
endfunction()

# tervix_bench(NAME SOURCES file... [LIBS target...])
function(tervix_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  # Benchmarks share small helpers from bench/ ("bench/timing.h").
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()

# tervix_fuzz(NAME SOURCES file... [LIBS target...] [CORPUS dir])
# A libFuzzer target (LLVMFuzzerTestOneInput). With clang it links -fsanitize=fuzzer; with g++ it
# links a replay driver that feeds every file of the corpus folder once, and the replay runs as a
# CTest test so the targets never rot.
function(tervix_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    # One replay driver, compiled once for every target (it reads nothing of the target's own),
    # and the precompiled header every target reuses, built with it. Reuse needs the same options
    # in every target: each is a position-independent executable (-fPIE), compiles with -pthread
    # (the thread pool's users do anyway) and links {fmt}, whose macros the header reads.
    if(NOT TARGET tervix_fuzz_replay)
      add_library(tervix_fuzz_replay OBJECT "${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp")
      set_target_properties(tervix_fuzz_replay PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(tervix_fuzz_replay PRIVATE -fPIE -pthread)
      target_link_libraries(tervix_fuzz_replay PRIVATE fmt::fmt)
      target_precompile_headers(tervix_fuzz_replay PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/src/precompiled.h>")
    endif()
    target_link_libraries(fuzz_${name} PRIVATE tervix_fuzz_replay fmt::fmt)
    target_compile_options(fuzz_${name} PRIVATE -pthread)
    target_precompile_headers(fuzz_${name} REUSE_FROM tervix_fuzz_replay)
    if(ARG_CORPUS AND TERVIX_BUILD_TESTS)
      add_test(NAME fuzz_replay_${name} COMMAND fuzz_${name} "${ARG_CORPUS}")
      set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
    endif()
  endif()
endfunction()
