# Debian mips64el from the build machine: g++-mips64el-linux-gnuabi64 and qemu-mips64el-static (architectures.tsv).
# Debian 12's security archive no longer carries mips64el: its own C library, the newest point
# release, is unpacked by tools/unpack-libc (it cannot be installed beside amd64's newer one).
set(SERVER_ARCH mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
