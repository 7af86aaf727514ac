# Debian riscv64 from the build machine: g++-riscv64-linux-gnu and qemu-riscv64-static.
# Debian 12 has no riscv64 architecture to add: the C library is the cross one.
set(SERVER_CROSS_TRIPLE riscv64-linux-gnu)
set(SERVER_CROSS_PROCESSOR riscv64)
set(SERVER_QEMU qemu-riscv64-static)
set(SERVER_CROSS_LIBC cross)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
