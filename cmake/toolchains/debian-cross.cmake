# Shared by the per-architecture toolchain files: a cross build with
# Debian's g++-<triple> compilers against the C library that
# libc6-dev-<arch>-cross installs under /usr/<triple>. Each toolchain file
# sets SERVER_CROSS_TRIPLE, SERVER_CROSS_PROCESSOR and
# SERVER_QEMU before including this one.
#
# Programs built here do not run on the build machine without an emulator:
# CMAKE_CROSSCOMPILING_EMULATOR makes CTest (and gtest_discover_tests at
# build time) start them under qemu-user, and the tests start the server
# through it too. -L lets qemu find the target's dynamic loader for the test
# binaries; the static server needs none.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${SERVER_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${SERVER_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SERVER_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SERVER_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${SERVER_QEMU} -L /usr/${SERVER_CROSS_TRIPLE})
