# cmake -DSOURCE_DIR=... -DOUTPUT=... [-DVERSION=...] -P write_version.cmake
if(NOT VERSION)
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --always --dirty
                    OUTPUT_VARIABLE VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      set(VERSION "")
    endif()
  endif()
endif()
string(REPLACE "\\" "\\\\" VERSION "${VERSION}")
string(REPLACE "\"" "\\\"" VERSION "${VERSION}")
file(WRITE ${OUTPUT}.new "\"${VERSION}\"\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
