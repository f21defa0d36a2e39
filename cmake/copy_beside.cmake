# cmake -DSRC=<file> -DDESTS=<dir>|<dir>... -P copy_beside.cmake
# Copies SRC into each folder when it differs; warns when SRC is missing.
if(NOT EXISTS "${SRC}")
  message(WARNING "${SRC} is missing; run scripts/setup")
  return()
endif()
string(REPLACE "|" ";" dests "${DESTS}")
get_filename_component(name "${SRC}" NAME)
foreach(d IN LISTS dests)
  file(MAKE_DIRECTORY "${d}")
  file(COPY_FILE "${SRC}" "${d}/${name}" ONLY_IF_DIFFERENT)
endforeach()
