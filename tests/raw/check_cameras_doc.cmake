# The committed list of the cameras the RAW readers open (docs/raw-cameras.md) is what
# `tervix-dev raw cameras --markdown` prints from the built tables; regenerate it when it differs.
# -D TOOL=tervix-dev -D DOC=the committed file -D OUT=a scratch file
execute_process(COMMAND "${TOOL}" raw cameras --markdown OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tervix-dev raw cameras --markdown failed: ${rc}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${DOC}" "${OUT}" RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${DOC} is not what the tables give; regenerate it with "
    "tervix-dev raw cameras --markdown > docs/raw-cameras.md")
endif()
