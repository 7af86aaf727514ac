# Debian ppc64el from the build machine: g++-powerpc64le-linux-gnu and qemu-ppc64le-static (architectures.tsv).
# The C library: libc6-dev:ppc64el (dpkg --add-architecture ppc64el).
set(SERVER_ARCH ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
