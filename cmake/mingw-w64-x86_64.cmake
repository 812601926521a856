# Cross-compiles for 64-bit Windows with Debian's MinGW-w64. The -posix compilers are the
# ones whose libstdc++ has std::thread and std::mutex (winpthreads underneath).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VORN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VORN_MINGW_TRIPLET}-windres)

# Where the cross-built dependencies were installed (scripts/build-windows.sh passes it).
# try_compile projects re-read this file, so it is forwarded to them and read from the
# environment as a fallback.
if(NOT VORN_WINDOWS_PREFIX AND DEFINED ENV{VORN_WINDOWS_PREFIX})
  set(VORN_WINDOWS_PREFIX "$ENV{VORN_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_WINDOWS_PREFIX)

# Only Windows headers, libraries and packages: the build machine's Linux ones must never
# be picked up. Programs (moc, rcc, uic, pkg-config) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VORN_MINGW_TRIPLET} ${VORN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(VORN_WINDOWS_PREFIX)
  # pkg-config (libsodium) must read the Windows .pc files only.
  set(ENV{PKG_CONFIG_LIBDIR} "${VORN_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Every program links the GCC runtime and winpthreads statically, so an .exe runs on a
# bare Windows (or Wine) without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
