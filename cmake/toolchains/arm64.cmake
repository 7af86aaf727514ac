# Debian arm64 from the build machine: g++-aarch64-linux-gnu and qemu-aarch64-static.
# The C library: libc6-dev:arm64 (dpkg --add-architecture arm64).
set(SERVER_CROSS_TRIPLE aarch64-linux-gnu)
set(SERVER_CROSS_PROCESSOR aarch64)
set(SERVER_QEMU qemu-aarch64-static)
set(SERVER_CROSS_LIBC multiarch)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
