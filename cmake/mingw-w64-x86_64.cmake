# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). Used for Qt and the libraries in scripts/windows.sh and
# then for the program; IDV_WIN_PREFIX names the folder they were installed into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(IDV_WIN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${IDV_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IDV_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${IDV_WIN_TRIPLE}-windres)
set(CMAKE_AR ${IDV_WIN_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${IDV_WIN_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT IDV_WIN_PREFIX AND DEFINED ENV{IDV_WIN_PREFIX})
  set(IDV_WIN_PREFIX "$ENV{IDV_WIN_PREFIX}")
endif()
# try_compile projects get a fresh cache: pass the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES IDV_WIN_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${IDV_WIN_TRIPLE} ${IDV_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the cross prefix, never at the Linux libraries.
if(IDV_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${IDV_WIN_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The compiler's runtime stays shared (libstdc++, libgcc_s, winpthread): Qt and the
# libraries pass C++ objects and exceptions across DLLs, which needs one copy of it. The
# installer ships those DLLs beside the program.
