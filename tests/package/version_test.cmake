# cmake/version.cmake run on its own (cmake -P): a tree without .git gets the
# bare version, a checkout the version and its commit, and a second run with
# nothing changed leaves the header untouched.
# Usage: cmake -DSOURCE=DIR -DWORK=DIR -P version_test.cmake
set(script ${SOURCE}/cmake/version.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tarball)

execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/tarball -DOUT=${WORK}/bare.h -DVERSION=9.8
                        -P ${script} RESULT_VARIABLE failed)
file(READ ${WORK}/bare.h bare)
if(failed OR NOT bare STREQUAL "#define SITEGAUGE_BUILD_VERSION \"9.8\"\n")
  message(FATAL_ERROR "without .git: '${bare}'")
endif()

execute_process(COMMAND git -C ${SOURCE} describe --always --abbrev=12
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "git describe failed in ${SOURCE}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${SOURCE} -DOUT=${WORK}/git.h -DVERSION=9.8
                        -P ${script})
file(READ ${WORK}/git.h described)
if(NOT described MATCHES "^#define SITEGAUGE_BUILD_VERSION \"9\\.8 \\(${commit}(-dirty)?\\)\"\n$")
  message(FATAL_ERROR "in a checkout at ${commit}: '${described}'")
endif()

# Dated long ago, so that a rewrite shows in the time.
execute_process(COMMAND touch -d @1000000000 ${WORK}/bare.h)
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/tarball -DOUT=${WORK}/bare.h -DVERSION=9.8
                        -P ${script})
file(TIMESTAMP ${WORK}/bare.h after "%s" UTC)
if(NOT after STREQUAL "1000000000")
  message(FATAL_ERROR "an unchanged version rewrote the header")
endif()
file(REMOVE_RECURSE ${WORK})
