# Cross build for macOS 11 and later with zig (scripts/macos/setup.sh installs it).
# ORRIN_MACOS_ARCH is the processor, x86_64 or aarch64 (Apple silicon). ORRIN_MACOS_PREFIX names
# the folder holding that processor's third-party libraries (scripts/macos/deps.sh); only it is
# searched for libraries, headers and packages.
set(CMAKE_SYSTEM_NAME Darwin)

# The compile checks CMake runs need both settings too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORRIN_MACOS_ARCH ORRIN_MACOS_PREFIX)
if(ORRIN_MACOS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
elseif(ORRIN_MACOS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)  # Apple's name, which the libraries' build files expect
else()
  message(FATAL_ERROR "ORRIN_MACOS_ARCH must be x86_64 or aarch64, not '${ORRIN_MACOS_ARCH}'")
endif()
if(NOT ORRIN_MACOS_PREFIX)
  message(FATAL_ERROR "ORRIN_MACOS_PREFIX must name the target libraries' install folder")
endif()

get_filename_component(_ov_tools "${CMAKE_CURRENT_LIST_DIR}/../scripts/macos" ABSOLUTE)
set(CMAKE_C_COMPILER "${_ov_tools}/${ORRIN_MACOS_ARCH}-macos-cc")
set(CMAKE_CXX_COMPILER "${_ov_tools}/${ORRIN_MACOS_ARCH}-macos-c++")
set(CMAKE_AR "${_ov_tools}/zig-ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${_ov_tools}/zig-ranlib" CACHE FILEPATH "" FORCE)

set(CMAKE_FIND_ROOT_PATH "${ORRIN_MACOS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the target's libraries, and every library is static, so each one's
# private dependencies are linked as well.
set(ENV{PKG_CONFIG_LIBDIR} "${ORRIN_MACOS_PREFIX}/lib/pkgconfig:${ORRIN_MACOS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
