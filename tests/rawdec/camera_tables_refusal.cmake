# Runs the camera-table generator's check on a copy of the data in which one text of one file is
# replaced, and expects it to fail with a message matching EXPECT.
#   cmake -D GENERATOR=... -D DATA=... -D WORK=... -D FILE=... -D FROM=... -D TO=... -D EXPECT=...
#         -P camera_tables_refusal.cmake
file(REMOVE_RECURSE "${WORK}")
file(COPY "${DATA}/" DESTINATION "${WORK}")
# The texts are given with \t for tabs.
string(REPLACE "\\t" "\t" from "${FROM}")
string(REPLACE "\\t" "\t" to "${TO}")
file(READ "${WORK}/${FILE}" text)
string(FIND "${text}" "${from}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE} does not hold the text to replace: ${FROM}")
endif()
string(REPLACE "${from}" "${to}" text "${text}")
file(WRITE "${WORK}/${FILE}" "${text}")
execute_process(COMMAND "${GENERATOR}" "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK}")
message("${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the generator accepted the changed ${FILE}")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "the generator's refusal does not match: ${EXPECT}")
endif()
