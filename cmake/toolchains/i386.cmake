# Debian i386 from the build machine: g++-i686-linux-gnu and qemu-i386-static (architectures.tsv).
# The C library: libc6-dev:i386 (dpkg --add-architecture i386).
set(SERVER_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
