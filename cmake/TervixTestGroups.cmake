# Run (cmake -P) when a test program is linked, and by CTest for a program whose groups are out of
# date: lists the program's GoogleTest cases and writes them as groups, each group one process.
# Loading a test program costs far more than most of its cases (the application's programs map
# some eighty libraries and relocate tens of megabytes of sanitizer data before main), so
# consecutive cases share a process, at most TEST_PER_PROCESS of them: a suite with more is split
# into even groups, and consecutive smaller suites are packed whole into one group. Cases run in
# their listed order, as in a run of the whole program.
#
# Input variables: TEST_EXECUTABLE, TEST_EXECUTOR (may be empty), TEST_WORKING_DIR,
# TEST_PER_PROCESS, TEST_TIMEOUT (seconds per case), TEST_LABELS, CTEST_FILE (written).

# A group's exit code when some of its cases were skipped and none failed.
set(skipped_exit_code 77)

execute_process(
  COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${listing_result}):\n"
    "${listing}\n${listing_errors}")
endif()

# Suites in listed order; each suite's enabled cases in listed order.
set(suites "")
set(suite "")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "  # GetParam() = ..." and "  # TypeParam = ..." follow a name; drop them.
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    list(APPEND suites "${suite}")
    set(cases_${suite_key} "")
    set(disabled_suite OFF)
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(disabled_suite ON)
    endif()
  else()
    string(STRIP "${line}" case)
    if(NOT disabled_suite AND NOT case MATCHES "^DISABLED_")
      list(APPEND cases_${suite_key} "${case}")
    endif()
  endif()
endforeach()

set(executor "")
if(TEST_EXECUTOR)
  set(executor "[==[${TEST_EXECUTOR}]==] ")
endif()
set(script "")
# One process for the cases in `filters` (GoogleTest patterns), registered as `name`.
macro(add_group name filters size)
  list(JOIN ${filters} ":" filter)
  math(EXPR timeout "${TEST_TIMEOUT} * ${size}")
  string(APPEND script
    "add_test([==[${name}]==] ${executor}[==[${TEST_EXECUTABLE}]==] "
    "[==[--gtest_filter=${filter}]==] [==[--skipped-exit-code=${skipped_exit_code}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
    "TIMEOUT ${timeout} LABELS [==[${TEST_LABELS}]==] SKIP_RETURN_CODE ${skipped_exit_code})\n")
endmacro()
# The whole suites waiting for their group, named `Suite.*` and joined by " + ", and their count
# of cases.
set(pack_names "")
set(pack_filters "")
set(pack_size 0)
macro(flush_pack)
  if(pack_size EQUAL 1)
    add_group("${pack_single}" pack_single 1)
  elseif(pack_size GREATER 1)
    list(JOIN pack_names " + " pack_name)
    add_group("${pack_name}" pack_filters ${pack_size})
  endif()
  set(pack_names "")
  set(pack_filters "")
  set(pack_size 0)
endmacro()
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_key)
  set(cases ${cases_${suite_key}})
  list(LENGTH cases count)
  if(count EQUAL 0)
    continue()
  endif()
  if(count LESS_EQUAL TEST_PER_PROCESS)
    # A group's name stays short enough to read in ctest's report: at most about 100 characters.
    math(EXPR together "${pack_size} + ${count}")
    list(JOIN pack_names " + " pack_name)
    string(LENGTH "${pack_name} + ${suite}.*" name_length)
    if(together GREATER TEST_PER_PROCESS OR (pack_size GREATER 0 AND name_length GREATER 100))
      flush_pack()
    endif()
    list(APPEND pack_names "${suite}.*")
    # A suite of one case alone in its group is named by the case.
    set(pack_single "${suite}.${cases}")
    list(APPEND pack_filters "${suite}.*")
    math(EXPR pack_size "${pack_size} + ${count}")
    continue()
  endif()
  flush_pack()
  # Even groups: as few processes as the limit allows, sizes differing by one at most.
  math(EXPR groups "(${count} + ${TEST_PER_PROCESS} - 1) / ${TEST_PER_PROCESS}")
  set(first 0)
  foreach(group RANGE 1 ${groups})
    math(EXPR size "(${count} - ${first} + ${groups} - ${group}) / (${groups} - ${group} + 1)")
    math(EXPR last "${first} + ${size} - 1")
    set(filter "")
    foreach(i RANGE ${first} ${last})
      list(GET cases ${i} case)
      list(APPEND filter "${suite}.${case}")
    endforeach()
    if(size EQUAL 1)
      add_group("${filter}" filter 1)
    else()
      add_group("${suite}.*[${group}/${groups}]" filter ${size})
    endif()
    math(EXPR first "${last} + 1")
  endforeach()
endforeach()
flush_pack()
file(WRITE "${CTEST_FILE}" "${script}")
