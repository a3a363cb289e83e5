# `tervix-dev stack merge` on frames made from a photograph with ImageMagick: seven noisy 16-bit
# PNGs merged in "median", "max" and "min" give ImageMagick's per-channel -evaluate-sequence of
# the same files within 2 of 65535; frames shifted by (3, 0) and (-5, 2) merge with --align into
# the unshifted picture (away from the wrapped borders), and without it they do not; a frame of
# another size and an unreadable file are left out when the merge is told to keep going; the
# program's memory cap holds a merge and an opening.
# Arguments: DEV (tervix-dev), CONVERT and COMPARE (ImageMagick), INPUT, WORK (a scratch folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# PNGs without gamma or chromaticity chunks: read as sRGB.
set(plain -define png:exclude-chunk=gAMA,cHRM,bKGD,tIME,zTXt,tEXt -depth 16)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGV}: ${out}${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
endfunction()

# The peak absolute difference of two pictures in levels of 65535.
function(peak_difference a b result)
  execute_process(COMMAND "${COMPARE}" -metric PAE "${a}" "${b}" null:
                  ERROR_VARIABLE metric OUTPUT_QUIET)
  string(REGEX MATCH "^[0-9.e+]+" value "${metric}")
  if(value STREQUAL "")
    message(FATAL_ERROR "compare ${a} ${b}: ${metric}")
  endif()
  set(${result} "${value}" PARENT_SCOPE)
endfunction()

run("${CONVERT}" "${INPUT}" -resize 240x ${plain} "${WORK}/base.png")
set(frames)
foreach(i 1 2 3 4 5 6 7)
  run("${CONVERT}" "${WORK}/base.png" -seed ${i} -attenuate 0.6 +noise Gaussian ${plain}
      "${WORK}/f${i}.png")
  list(APPEND frames "${WORK}/f${i}.png")
endforeach()
run("${CONVERT}" "${WORK}/base.png" -resize 50% ${plain} "${WORK}/small.png")
file(WRITE "${WORK}/broken.png" "not a picture")

foreach(mode median max min)
  # A small median budget: the merge goes in several bands.
  run("${DEV}" stack merge --mode ${mode} --median-budget-mb 1 --keep-going "${WORK}/${mode}.tif"
      ${frames} "${WORK}/small.png" "${WORK}/broken.png")
  if(NOT run_err MATCHES "left out: [^\n]*small.png" OR NOT run_err MATCHES "left out: [^\n]*broken.png")
    message(FATAL_ERROR "${mode}: the odd frames were not named: ${run_err}")
  endif()
  # ImageMagick's median picks whole pixels by intensity; per channel it is the channels' median.
  foreach(c R G B)
    run("${CONVERT}" ${frames} -channel ${c} -separate +channel -evaluate-sequence ${mode}
        -depth 16 "${WORK}/${mode}_${c}.png")
  endforeach()
  run("${CONVERT}" "${WORK}/${mode}_R.png" "${WORK}/${mode}_G.png" "${WORK}/${mode}_B.png"
      -set colorspace sRGB -combine ${plain} "${WORK}/${mode}_reference.png")
  peak_difference("${WORK}/${mode}.tif" "${WORK}/${mode}_reference.png" peak)
  if(peak GREATER 2)
    message(FATAL_ERROR "${mode}: ${peak} levels from ImageMagick's")
  endif()
  message(STATUS "${mode}: ${peak} levels from ImageMagick's")
endforeach()

run("${CONVERT}" "${WORK}/base.png" -roll +3+0 ${plain} "${WORK}/s1.png")
run("${CONVERT}" "${WORK}/base.png" -roll -5+2 ${plain} "${WORK}/s2.png")
set(shifted "${WORK}/base.png" "${WORK}/s1.png" "${WORK}/s2.png")
run("${DEV}" stack merge --mode mean --align "${WORK}/aligned.tif" ${shifted})
string(REGEX REPLACE "[ \n]" "" summary "${run_out}")
if(NOT summary MATCHES "\"dx\":3,\"dy\":0" OR NOT summary MATCHES "\"dx\":-5,\"dy\":2")
  message(FATAL_ERROR "offsets: ${run_out}")
endif()
run("${DEV}" stack merge --mode mean "${WORK}/unaligned.tif" ${shifted})
foreach(name base aligned unaligned)
  set(source "${WORK}/${name}.tif")
  if(name STREQUAL "base")
    set(source "${WORK}/base.png")
  endif()
  run("${CONVERT}" "${source}" -gravity center -crop 220x140+0+0 +repage ${plain}
      "${WORK}/${name}_inner.png")
endforeach()
peak_difference("${WORK}/aligned_inner.png" "${WORK}/base_inner.png" aligned)
peak_difference("${WORK}/unaligned_inner.png" "${WORK}/base_inner.png" unaligned)
if(aligned GREATER 2 OR unaligned LESS 1000)
  message(FATAL_ERROR "aligned ${aligned}, unaligned ${unaligned} levels from the picture")
endif()
message(STATUS "aligned: ${aligned} levels, unaligned: ${unaligned}")

# Under the program's memory cap (TERVIX_MEMORY_LIMIT_MB) a merge and a stack document's opening
# are refused when it leaves them no room, as the program's own merges are; without it they run.
run("${DEV}" stack write "${WORK}/capped.stack" --mode mean --no-align base.png s1.png s2.png)
foreach(command "merge;--mode;mean;${WORK}/capped.tif;${shifted}" "open;${WORK}/capped.stack;${WORK}/capped.tif")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TERVIX_MEMORY_LIMIT_MB=1 "${DEV}" stack ${command}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "Not enough memory")
    message(FATAL_ERROR "stack ${command} under a 1 MiB cap: ${rc} ${err}")
  endif()
  run("${CMAKE_COMMAND}" -E env TERVIX_MEMORY_LIMIT_MB=64 "${DEV}" stack ${command})
endforeach()
file(REMOVE_RECURSE "${WORK}")
