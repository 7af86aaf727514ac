# Debian riscv64 from the build machine: g++-riscv64-linux-gnu and qemu-riscv64-static (architectures.tsv).
# Debian 12 has no riscv64 architecture to add: the C library is the cross one.
set(SERVER_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
