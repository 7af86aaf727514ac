# Debian armhf from the build machine: g++-arm-linux-gnueabihf and qemu-arm-static.
set(SERVER_CROSS_TRIPLE arm-linux-gnueabihf)
set(SERVER_CROSS_PROCESSOR armv7l)
set(SERVER_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
