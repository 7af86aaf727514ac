# Debian s390x from the build machine: g++-s390x-linux-gnu and qemu-s390x-static (architectures.tsv).
# Debian 12's security archive no longer carries s390x: the C library is the cross one.
set(SERVER_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
