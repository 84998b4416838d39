# cmake -DSCDOC=... -DGZIP=... -DSOURCE=page.1.scd -DPAGE=page.1 -P render_page.cmake
# Writes PAGE (roff, for `man -l`) and PAGE.gz. gzip -n leaves out the name and
# time stamp, so the same source always gives the same bytes.
execute_process(
  COMMAND ${SCDOC}
  INPUT_FILE ${SOURCE}
  OUTPUT_FILE ${PAGE}.tmp
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${PAGE}.tmp)
  message(FATAL_ERROR "scdoc could not render ${SOURCE}: ${err}")
endif()
file(RENAME ${PAGE}.tmp ${PAGE})
execute_process(
  COMMAND ${GZIP} -9 -n -c
  INPUT_FILE ${PAGE}
  OUTPUT_FILE ${PAGE}.gz.tmp
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${PAGE}.gz.tmp)
  message(FATAL_ERROR "gzip could not compress ${PAGE}")
endif()
file(RENAME ${PAGE}.gz.tmp ${PAGE}.gz)
