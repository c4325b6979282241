# gRPC, Abseil, protobuf, RE2 and c-ares linked from their static archives.
#
# As shared libraries they are some fifty files that the dynamic loader maps
# and binds at every start, most of vtr-suite's start-up time. Linked in,
# only the parts the programs use are there and bound once, at link time.
# Libraries that Debian keeps security updates for in one place and that
# other shared libraries we load use as well (libcurl and what it brings,
# OpenSSL, zlib, libyaml, libzip, the C and C++ runtimes) stay shared, so a
# process never holds two copies of one.
#
# Sanitizer builds stay shared: ThreadSanitizer can only leave out code that
# is not instrumented when it comes in a module of its own.
if(VTR_SANITIZE)
  set(vtr_static_default OFF)
else()
  set(vtr_static_default ON)
endif()
option(VTR_STATIC_DEPS "Link gRPC, Abseil, protobuf, RE2 and c-ares statically"
       ${vtr_static_default})

# Names from pkg-config's --static lists that always stay shared.
set(VTR_SHARED_ONLY ssl crypto z m dl rt pthread atomic)

# The static archive of library `name` in `dirs` (or the usual places), or
# the plain name (linked shared) when it is to stay shared or has none.
function(vtr_static_archive name dirs out)
  if(name IN_LIST VTR_SHARED_ONLY)
    set(${out} ${name} PARENT_SCOPE)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "VTR_ARCHIVE_${name}" var)
  find_library(${var} NAMES lib${name}.a HINTS ${dirs})
  if(${var})
    set(${out} ${${var}} PARENT_SCOPE)
  else()
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()

# Points the imported target PkgConfig::PREFIX at the static archives of the
# module and of everything it needs, in pkg-config's --static order.
function(vtr_link_module_statically prefix)
  set(items)
  foreach(name ${${prefix}_STATIC_LIBRARIES})
    vtr_static_archive(${name} "${${prefix}_STATIC_LIBRARY_DIRS}" item)
    list(APPEND items ${item})
  endforeach()
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES ${items})
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_OPTIONS
               ${${prefix}_STATIC_LDFLAGS_OTHER})
endfunction()

if(VTR_STATIC_DEPS)
  vtr_link_module_statically(GRPCPP)
  vtr_link_module_statically(PROTOBUF)
  vtr_link_module_statically(RE2)
  vtr_static_archive(protoc "" PROTOC_LIB)
  vtr_static_archive(grpc++_reflection "" GRPCPP_REFLECTION)
endif()
