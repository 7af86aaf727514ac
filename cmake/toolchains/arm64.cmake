# Debian arm64 from the build machine: g++-aarch64-linux-gnu and qemu-aarch64-static (architectures.tsv).
# The C library: libc6-dev:arm64 (dpkg --add-architecture arm64).
set(SERVER_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
