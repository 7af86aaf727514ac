# Debian armhf from the build machine: g++-arm-linux-gnueabihf and qemu-arm-static.
# The C library: libc6-dev:armhf (dpkg --add-architecture armhf).
set(SERVER_CROSS_TRIPLE arm-linux-gnueabihf)
set(SERVER_CROSS_PROCESSOR armv7l)
set(SERVER_QEMU qemu-arm-static)
set(SERVER_CROSS_LIBC multiarch)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
