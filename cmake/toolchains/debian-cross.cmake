# Shared by the per-architecture toolchain files: a cross build with
# Debian's g++-<triple> compilers. Each toolchain file sets SERVER_ARCH, the
# architecture's Debian name, before including this one; everything else
# comes from that architecture's row of architectures.tsv: the compiler
# triple, the processor (uname -m), the qemu-user emulator and the C library.
#
# The C library the static server carries (SERVER_CROSS_LIBC):
#   multiarch  the target architecture's own libc6-dev (libc6-dev:arm64,
#              after dpkg --add-architecture arm64), which follows Debian's
#              security updates like the build machine's own;
#   unpacked   the same packages (libc6-dev, libc6, linux-libc-dev) of a
#              target whose packages Debian 12's security archive no
#              longer carries (s390x, armel, mips64el, mipsel): their
#              libc6-dev stays at a point release, which multiarch cannot
#              install beside the build machine's newer one, so
#              tools/unpack-libc unpacks apt's newest into
#              SERVER_UNPACKED_LIBC_ROOT/<arch>, with a record of each
#              package's version and source for the SBOM;
#   cross      libc6-dev-<arch>-cross under /usr/<triple>, which the cross
#              compiler depends on but which stays at the release's first
#              version; only for a target Debian 12 has no packages for
#              (riscv64).
# For multiarch the compiler is pointed past its own /usr/<triple>: its C++
# headers first (their #include_next of the C headers must find the C
# library after them), then the target's C headers in /usr/include/<triple>
# and /usr/include, and the start files and libraries in /usr/lib/<triple>
# (-B for crt1.o and the like, -L for libc.a); for unpacked, the same under
# the unpacked root. The C++ library itself is the cross compiler's.
#
# Programs built here do not run on the build machine without an emulator:
# CMAKE_CROSSCOMPILING_EMULATOR makes CTest (and gtest_discover_tests at
# build time) start them under qemu-user, and the tests start the server
# through it too. -L lets qemu find the target's dynamic loader for the test
# binaries (the cross compiler's, for multiarch and unpacked too); the static
# server needs none.
include(${CMAKE_CURRENT_LIST_DIR}/../architectures.cmake)
server_architecture(${SERVER_ARCH})
set(SERVER_CROSS_TRIPLE ${SERVER_ARCH_TRIPLE})
set(SERVER_CROSS_PROCESSOR ${SERVER_ARCH_UNAME})
set(SERVER_QEMU ${SERVER_ARCH_QEMU_USER}-static)
set(SERVER_CROSS_LIBC ${SERVER_ARCH_LIBC})
# Where tools/unpack-libc puts an unpacked C library: one path on every
# machine, so the paths a build records are the same wherever it is made.
set(SERVER_UNPACKED_LIBC_ROOT /var/lib/server-build/libc)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${SERVER_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${SERVER_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SERVER_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SERVER_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(SERVER_CROSS_LIBC STREQUAL "multiarch" OR SERVER_CROSS_LIBC STREQUAL "unpacked")
  # The multiarch folders' name: the triple but for i386, whose compiler is
  # i686-linux-gnu and whose folders are i386-linux-gnu.
  execute_process(COMMAND dpkg-architecture -a${SERVER_ARCH} -qDEB_HOST_MULTIARCH
                  OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(multiarch STREQUAL "")
    set(multiarch ${SERVER_CROSS_TRIPLE})
  endif()
  if(SERVER_CROSS_LIBC STREQUAL "multiarch")
    set(libc_root "")
    set(libc_missing "dpkg --add-architecture ${SERVER_ARCH} && apt-get update && apt-get install libc6-dev:${SERVER_ARCH}")
  else()
    set(libc_root ${SERVER_UNPACKED_LIBC_ROOT}/${SERVER_ARCH})
    set(libc_missing "dpkg --add-architecture ${SERVER_ARCH} && apt-get update && tools/unpack-libc ${SERVER_ARCH}")
  endif()
  set(libc_include ${libc_root}/usr/include)
  set(multiarch_lib ${libc_root}/usr/lib/${multiarch})
  if(NOT EXISTS ${multiarch_lib}/libc.a OR NOT EXISTS ${libc_include}/${multiarch}/gnu/libc-version.h)
    message(FATAL_ERROR "the C library for ${SERVER_ARCH} is missing from ${multiarch_lib}: ${libc_missing}")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                  OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(cxx_include /usr/${SERVER_CROSS_TRIPLE}/include/c++/${gcc_version})
  set(include_flags "-isystem ${cxx_include} -isystem ${cxx_include}/${SERVER_CROSS_TRIPLE}")
  string(APPEND include_flags " -isystem ${cxx_include}/backward -isystem ${gcc_include}")
  string(APPEND include_flags " -isystem ${libc_include}/${multiarch} -isystem ${libc_include}")
  set(c_flags "-isystem ${gcc_include} -isystem ${libc_include}/${multiarch} -isystem ${libc_include}")
  if(libc_root)
    # The debugging information names the C library's headers where its
    # packages install them (/usr/include/...), as for multiarch.
    string(APPEND include_flags " -ffile-prefix-map=${libc_root}/=/")
    string(APPEND c_flags " -ffile-prefix-map=${libc_root}/=/")
  endif()
  set(CMAKE_CXX_FLAGS_INIT "${include_flags}")
  set(CMAKE_C_FLAGS_INIT "${c_flags}")
  set(link_flags "-B${multiarch_lib}/ -L${multiarch_lib}")
  if(libc_root)
    # The linker scripts libc.so and libm.so name their libraries by absolute
    # paths (/lib/<multiarch>/libc.so.6): the linker looks them up under its
    # sysroot, for a script inside it. The compiler's own -L (libstdc++,
    # libgcc) are absolute paths outside, and stay as they are.
    string(APPEND link_flags " -Wl,--sysroot=${libc_root}")
  endif()
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "${link_flags}")
  endforeach()
elseif(NOT SERVER_CROSS_LIBC STREQUAL "cross")
  message(FATAL_ERROR "SERVER_CROSS_LIBC is \"${SERVER_CROSS_LIBC}\": multiarch, unpacked or cross")
endif()

# The tests are linked dynamically, and their libraries (libstdc++,
# libgcc_s) are the cross compiler's: qemu takes the loader and every library
# from /usr/<triple> (-L), the C library included (a test linked against the
# multiarch or unpacked one runs with it: the same version's ABI, an older
# patch level).
# LD_LIBRARY_PATH makes that so: without it the loader looks the libraries up
# in the build machine's /etc/ld.so.cache, which, once an architecture is
# added with dpkg, names that architecture's own libc.so.6; a loader and a C
# library from two builds do not work together (fork hangs or crashes).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${SERVER_QEMU} -L /usr/${SERVER_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${SERVER_CROSS_TRIPLE}/lib)
