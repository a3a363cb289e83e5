# The lens database beside the program: "lensfun-db/db" next to the tervix and tervix-dev
# executables links to Debian's lens data (liblensfun-data-v1). The data is CC BY-SA 3.0 and is
# read where the package put it, never copied into the repository or the build.
set(TERVIX_LENS_DATA_DIR "/usr/share/lensfun/version_1" CACHE PATH
  "Lens database folder that lensfun-db/db beside the executables links to")

set(tervix_lens_links "")
foreach(target IN ITEMS tervix tervix-dev)
  set(dir "$<TARGET_FILE_DIR:${target}>/lensfun-db")
  list(APPEND tervix_lens_links
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${CMAKE_COMMAND}" -E create_symlink "${TERVIX_LENS_DATA_DIR}" "${dir}/db")
endforeach()
add_custom_target(tervix_lens_database_links ALL ${tervix_lens_links} VERBATIM)
