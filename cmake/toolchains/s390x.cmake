# Debian s390x from the build machine: g++-s390x-linux-gnu and qemu-s390x-static (architectures.tsv).
# Debian 12's security archive no longer carries s390x: its own C library, the newest point
# release, is unpacked by tools/unpack-libc (it cannot be installed beside amd64's newer one).
set(SERVER_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
