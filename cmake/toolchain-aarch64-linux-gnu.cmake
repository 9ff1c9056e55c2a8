# Cross building for arm64 Linux (a Raspberry Pi with a 64-bit system) on a
# Debian machine: Debian's aarch64-linux-gnu-g++ and the :arm64 -dev packages
# of the libraries, installed beside the machine's own (multiarch):
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install g++-aarch64-linux-gnu qemu-user libsdl2-dev:arm64 ...
# (.ci/cross_arm64.sh installs them all.) Use:
#   cmake -S . -B build-arm64 --toolchain cmake/toolchain-aarch64-linux-gnu.cmake
# The programs built during the build (font, icon, manual page) and the tests
# run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CARTOON_TARGET_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${CARTOON_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CARTOON_TARGET_TRIPLET}-g++)
# Debian's multiarch folder of the target's libraries (lib/aarch64-linux-gnu),
# also the folder of the program's modules below the prefix.
set(CMAKE_LIBRARY_ARCHITECTURE ${CARTOON_TARGET_TRIPLET})

# The target's libraries and headers are the machine's own folders; the
# library architecture keeps the searches to the arm64 ones.
set(CMAKE_FIND_ROOT_PATH /usr/${CARTOON_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config's cross wrapper reads only the target's .pc files.
set(PKG_CONFIG_EXECUTABLE /usr/bin/${CARTOON_TARGET_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for the target")

# qemu-user runs the target's programs. `-L /` points it at the machine's
# own root, where Debian's arm64 libc and its loader are installed: with the
# cross toolchain's copy (/usr/aarch64-linux-gnu) every std::thread spins.
find_program(CARTOON_QEMU NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CARTOON_QEMU};-L;/)
