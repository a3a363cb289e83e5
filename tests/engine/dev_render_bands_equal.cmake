# Renders GRAPH on INPUT with `tervix-dev render` whole and in bands of BAND_ROWS rows (7 unless
# given), both to PFM, and fails unless the two files are byte for byte the same.
# Arguments: DEV (tervix-dev), GRAPH, INPUT, WORK (a scratch folder), BAND_ROWS (optional).
if(NOT BAND_ROWS)
  set(BAND_ROWS 7)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${DEV}" render "${GRAPH}" "${INPUT}" "${WORK}/whole.pfm"
                RESULT_VARIABLE rc OUTPUT_VARIABLE whole ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "whole render: ${whole}${err}")
endif()
execute_process(COMMAND "${DEV}" render "${GRAPH}" "${INPUT}" "${WORK}/banded.pfm" --band-rows ${BAND_ROWS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE banded ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "banded render: ${banded}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/whole.pfm" "${WORK}/banded.pfm"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the banded render differs from the whole render")
endif()
message(STATUS "same bytes: ${whole}")
file(REMOVE_RECURSE "${WORK}")
