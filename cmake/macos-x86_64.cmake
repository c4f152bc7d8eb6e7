# Cross build for x86-64 macOS 11 and later with zig (scripts/macos/setup.sh installs it).
# ORRIN_MACOS_PREFIX names the folder holding the target's third-party libraries
# (scripts/macos/deps.sh); only it is searched for libraries, headers and packages.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

get_filename_component(_ov_tools "${CMAKE_CURRENT_LIST_DIR}/../scripts/macos" ABSOLUTE)
set(CMAKE_C_COMPILER "${_ov_tools}/zig-cc")
set(CMAKE_CXX_COMPILER "${_ov_tools}/zig-c++")
set(CMAKE_AR "${_ov_tools}/zig-ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${_ov_tools}/zig-ranlib" CACHE FILEPATH "" FORCE)

# The compile checks CMake runs need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORRIN_MACOS_PREFIX)
if(NOT ORRIN_MACOS_PREFIX)
  message(FATAL_ERROR "ORRIN_MACOS_PREFIX must name the target libraries' install folder")
endif()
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
