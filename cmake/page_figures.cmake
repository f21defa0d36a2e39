# The page journeys' figures, for a plain ctest run (a passing test's own
# output shows only with -V): before the tests the last run's figures go,
# after them the figures of this run are printed. -DDIR=<screenshots folder>
# -DSTEP=clear|print.
file(GLOB figures "${DIR}/figures-*.txt")
if(STEP STREQUAL "clear")
  if(figures)
    file(REMOVE ${figures})
  endif()
else()
  foreach(f IN LISTS figures)
    file(READ ${f} text)
    string(STRIP "${text}" text)
    message(NOTICE "${text}")
  endforeach()
endif()
