# Cross building for 64-bit Windows with Debian's mingw-w64 GCC (the posix
# thread model: std::thread and std::mutex need it in GCC 12). The libraries
# (zlib, libpng, giflib, SDL2, all static) are looked for only in
# CARTOON_WIN_DEPS, where .ci/windows_deps.sh builds them:
#   cmake -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCARTOON_WIN_DEPS=DIR/prefix
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CARTOON_WIN_DEPS "$ENV{HOME}/.cache/cartoon-win-deps/prefix" CACHE PATH
    "Where the Windows builds of zlib, libpng, giflib and SDL2 are installed")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CARTOON_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the Windows libraries' own files, and no others.
set(ENV{PKG_CONFIG_LIBDIR} "${CARTOON_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# The programs and their tests run under wine here (see tools/wine_run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine_run.sh")
