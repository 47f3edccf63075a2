# Third-party libraries of the Windows build: static archives from the prefix
# that scripts/build-windows-deps fills (TOVRA_WINDEPS), under the same target
# names as the Linux build's packages, so the rest of the build is shared.
set(TOVRA_WINDEPS "$ENV{TOVRA_WINDEPS}" CACHE PATH "Prefix of the MinGW dependency build")
if(NOT EXISTS "${TOVRA_WINDEPS}/.complete")
  message(FATAL_ERROR "TOVRA_WINDEPS does not name a finished dependency build (run scripts/build-windows-deps)")
endif()
# A new dependency build (new pinned versions) lives in another folder: forget
# what was found in the old one.
if(DEFINED TOVRA_WINDEPS_SEEN AND NOT TOVRA_WINDEPS_SEEN STREQUAL TOVRA_WINDEPS)
  foreach(var OPENSSL_INCLUDE_DIR OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY GTest_DIR)
    unset(${var} CACHE)
  endforeach()
endif()
set(TOVRA_WINDEPS_SEEN ${TOVRA_WINDEPS} CACHE INTERNAL "")
list(APPEND CMAKE_FIND_ROOT_PATH ${TOVRA_WINDEPS})
list(APPEND CMAKE_PREFIX_PATH ${TOVRA_WINDEPS})

set(OPENSSL_ROOT_DIR ${TOVRA_WINDEPS})
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL REQUIRED)
# The MinGW sysroot has zlib's import library too ("libz.dll.a"): take the archive.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest CONFIG)  # the tests only

function(tovra_static_lib target)  # target, archive names, then DEFS ... / LINK ...
  cmake_parse_arguments(A "" "" "NAMES;DEFS;LINK" ${ARGN})
  set(paths "")
  foreach(name ${A_NAMES})
    find_library(TOVRA_LIB_${name} NAMES ${name} PATHS ${TOVRA_WINDEPS}/lib NO_DEFAULT_PATH NO_CACHE REQUIRED)
    list(APPEND paths ${TOVRA_LIB_${name}})
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${TOVRA_WINDEPS}/include
    INTERFACE_LINK_LIBRARIES "${paths};${A_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFS}")
endfunction()

tovra_static_lib(PkgConfig::CURL NAMES curl nghttp2 DEFS CURL_STATICLIB NGHTTP2_STATICLIB
                 LINK OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ws2_32 crypt32 bcrypt advapi32 secur32)
tovra_static_lib(PkgConfig::ZIP NAMES zip LINK ZLIB::ZLIB advapi32 bcrypt)
tovra_static_lib(PkgConfig::ARCHIVE NAMES archive_static DEFS LIBARCHIVE_STATIC LINK ZLIB::ZLIB bcrypt)
tovra_static_lib(PkgConfig::RE2 NAMES re2)
tovra_static_lib(PkgConfig::CARES NAMES cares DEFS CARES_STATICLIB LINK ws2_32 iphlpapi advapi32)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32)

# The JSON library is header-only and platform-neutral: its folder from the
# build machine, without the rest of the machine's headers.
find_path(TOVRA_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${TOVRA_NLOHMANN_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/hostheaders)
include_directories(SYSTEM ${CMAKE_BINARY_DIR}/hostheaders)

# No DLLs beside the component libraries: the C++ and threads runtimes go
# into the executable.
add_link_options(-static -static-libgcc -static-libstdc++)
# The C runtime's printf with the C99 formats (%zu, %lld).
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# UTF-8 as the narrow text of every program: the manifest and the path
# conversions (src/platform/windows/utf8_windows.cpp), as objects so the
# linker takes them before the C++ library.
enable_language(RC)
add_library(tovra_utf8 OBJECT ${CMAKE_SOURCE_DIR}/src/platform/windows/utf8_windows.cpp
                              ${CMAKE_SOURCE_DIR}/src/platform/windows/utf8.rc)
