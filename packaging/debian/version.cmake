# cmake -DSOURCE_DIR=... -DVERSION_FILE=.../build_version.inc -DCHANGELOG=changelog.in
#       -DMAINTAINER=... -DOUTPUT_DIR=... -P version.cmake
#
# Writes OUTPUT_DIR/version, the Debian version of this build, and
# OUTPUT_DIR/changelog.Debian.gz, whose entry carries it. A release
# (VTR_VERSION or a tag: v1.2.3, 1.2.3-4-gabcdef) keeps its numbers; any
# other build version (a bare commit) becomes a snapshot that sorts before
# every release and by commit time: 0~git20260101120000.abcdef0. The time
# is the commit's (SOURCE_DATE_EPOCH wins), so a tree gives the same files
# whenever it is built. Files change only when their content does.
file(READ ${VERSION_FILE} quoted)
string(STRIP "${quoted}" quoted)
string(REGEX REPLACE "^\"(.*)\"$" "\\1" build_version "${quoted}")

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  set(epoch "")
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    string(TIMESTAMP epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
string(TIMESTAMP stamp "%Y%m%d%H%M%S" UTC)
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)

string(REGEX REPLACE "^v([0-9])" "\\1" upstream "${build_version}")
if(upstream MATCHES "^[0-9]+(\\.[0-9]+)+")
  string(REPLACE "-" "+" upstream "${upstream}")
else()
  if(upstream STREQUAL "" OR upstream STREQUAL "unknown")
    set(upstream "unknown")
  endif()
  string(REPLACE "-" "." upstream "${upstream}")
  set(upstream "0~git${stamp}.${upstream}")
endif()
string(REGEX REPLACE "[^A-Za-z0-9.+~]" "." upstream "${upstream}")
set(VERSION "${upstream}-1")
set(BUILD_VERSION "${build_version}")
set(DATE "${date}")

file(MAKE_DIRECTORY ${OUTPUT_DIR})
file(WRITE ${OUTPUT_DIR}/version.new "${VERSION}\n")
file(COPY_FILE ${OUTPUT_DIR}/version.new ${OUTPUT_DIR}/version ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT_DIR}/version.new)

# configure_file writes only when the text changes.
configure_file(${CHANGELOG} ${OUTPUT_DIR}/changelog.Debian @ONLY)
if(${OUTPUT_DIR}/changelog.Debian IS_NEWER_THAN ${OUTPUT_DIR}/changelog.Debian.gz)
  find_program(GZIP gzip REQUIRED)
  execute_process(COMMAND ${GZIP} -9nkf ${OUTPUT_DIR}/changelog.Debian RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${OUTPUT_DIR}/changelog.Debian failed")
  endif()
endif()
