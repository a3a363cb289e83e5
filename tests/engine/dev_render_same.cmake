# Renders GRAPH and SAME (two edit graphs) whole on INPUT with `tervix-dev render`, both to PFM,
# and fails unless the two files are byte for byte the same.
# Arguments: DEV (tervix-dev), GRAPH, SAME, INPUT, WORK (a scratch folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(which GRAPH SAME)
  execute_process(COMMAND "${DEV}" render "${${which}}" "${INPUT}" "${WORK}/${which}.pfm"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "render of ${${which}}: ${out}${err}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/GRAPH.pfm" "${WORK}/SAME.pfm"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${GRAPH} and ${SAME} render differently")
endif()
file(REMOVE_RECURSE "${WORK}")
