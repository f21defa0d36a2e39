# cmake -DSRC=<file> -DDESTS=<dir>|<dir>... -P copy_beside.cmake
# Copies SRC into each folder when it differs. A missing SRC stops the build:
# a program without it would start and only say so in its log.
if(NOT EXISTS "${SRC}")
  message(FATAL_ERROR "${SRC} is missing: it is fetched by scripts/setup; run scripts/setup, then build again")
endif()
string(REPLACE "|" ";" dests "${DESTS}")
get_filename_component(name "${SRC}" NAME)
foreach(d IN LISTS dests)
  file(MAKE_DIRECTORY "${d}")
  file(COPY_FILE "${SRC}" "${d}/${name}" ONLY_IF_DIFFERENT)
endforeach()
