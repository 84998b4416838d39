# Run at every build (cmake -P): writes OUT, a header with the version the
# programs print, PROJECT_VERSION followed by the checkout's commit as git
# describes it. A tree without .git, or without git, gives the bare version.
# The file is rewritten only when its text changes, so an unchanged commit
# rebuilds nothing.
set(text "${VERSION}")
if(EXISTS "${SRC}/.git")
  find_program(git git)
  if(git)
    execute_process(
      COMMAND "${git}" -C "${SRC}" describe --always --dirty --abbrev=12
      OUTPUT_VARIABLE commit
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET
      RESULT_VARIABLE failed)
    if(NOT failed AND commit MATCHES "^[0-9A-Za-z._-]+$")
      set(text "${VERSION} (${commit})")
    endif()
  endif()
endif()
set(content "#define SITEGAUGE_BUILD_VERSION \"${text}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
