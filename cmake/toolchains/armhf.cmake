# Debian armhf from the build machine: g++-arm-linux-gnueabihf and qemu-arm-static (architectures.tsv).
# The C library: libc6-dev:armhf (dpkg --add-architecture armhf).
set(SERVER_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
