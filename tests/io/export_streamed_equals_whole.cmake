# Writes INPUT with `tervix-dev image export` for every output kind twice, in bands of 7 rows and
# whole, and fails unless the two files are byte for byte the same and the bands came from the
# file's row source. With LINEAR_SCALE set, INPUT is first turned into a float TIFF by
# `vips linear INPUT f.tif LINEAR_SCALE 0` (values above 1 for the scaled DNG).
# Arguments: DEV (tervix-dev), INPUT, WORK (a scratch folder), optional LINEAR_SCALE and
# EXPECT_SOURCE (true or false: what the banded run reports as row_source).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(source "${INPUT}")
if(DEFINED LINEAR_SCALE)
  set(source "${WORK}/f.tif")
  execute_process(COMMAND vips linear "${INPUT}" "${source}" ${LINEAR_SCALE} 0 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vips linear failed: ${rc}")
  endif()
endif()
foreach(kind jpeg png8 png16 webp tiff16 dng)
  execute_process(COMMAND "${DEV}" image export "${source}" "${WORK}/banded.${kind}" --kind ${kind}
                          --band-rows 7
                  RESULT_VARIABLE rc OUTPUT_VARIABLE banded)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${kind} in bands: ${banded}")
  endif()
  if(NOT banded MATCHES "\"row_source\":${EXPECT_SOURCE}")
    message(FATAL_ERROR "${kind}: expected row_source ${EXPECT_SOURCE}: ${banded}")
  endif()
  execute_process(COMMAND "${DEV}" image export "${source}" "${WORK}/whole.${kind}" --kind ${kind}
                          --whole
                  RESULT_VARIABLE rc OUTPUT_VARIABLE whole)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${kind} whole: ${whole}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/banded.${kind}"
                          "${WORK}/whole.${kind}" RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${kind}: the banded file differs from the whole-image file")
  endif()
  message(STATUS "${kind}: same bytes")
endforeach()
file(REMOVE_RECURSE "${WORK}")
