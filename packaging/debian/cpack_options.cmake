# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the version the
# build made (version.cmake), and an installation into the staging tree as
# into / with the prefix /usr, so that the unit names /usr/bin and the
# environment file lands in /etc/default.
if(NOT EXISTS "${CPACK_VTR_VERSION_FILE}")
  message(FATAL_ERROR "${CPACK_VTR_VERSION_FILE} is missing: build first (make deb does)")
endif()
file(STRINGS "${CPACK_VTR_VERSION_FILE}" version LIMIT_COUNT 1)
string(REGEX REPLACE "-[^-]*$" "" CPACK_PACKAGE_VERSION "${version}")
string(REGEX REPLACE "^.*-" "" CPACK_DEBIAN_PACKAGE_RELEASE "${version}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
