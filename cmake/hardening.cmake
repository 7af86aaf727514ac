# Hardening flags for every target, as Debian's `dpkg-buildflags` gives them
# for hardening=+all, each kept in a form that works for a static binary.
# Every flag keys off the target (probed with the compiler in use), not the
# build machine, so a cross build gets what its target supports.
#
# Sets SERVER_STATIC_LINK_OPTIONS: how the server links when
# SERVER_LINK_STATIC is on (-static-pie where the target's C library has rcrt1.o, -static
# otherwise), and SERVER_STATIC_PIE to say which.
include(CheckCXXCompilerFlag)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)

# _FORTIFY_SOURCE works only with optimisation: an unoptimised build would
# warn (an error with SERVER_WERROR). The sanitizers check the same calls at
# run time, and their interceptors and the fortified wrappers get in each
# other's way, so their builds go without it.
if(NOT SERVER_SANITIZE)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# Control-flow protection: end-branch instructions on x86; on arm64 the
# branch-protection instructions Debian adds for the same purpose. Other
# targets have neither, so the compiler is asked rather than told.
check_cxx_compiler_flag(-fcf-protection SERVER_HAS_CF_PROTECTION)
if(SERVER_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
else()
  check_cxx_compiler_flag(-mbranch-protection=standard SERVER_HAS_BRANCH_PROTECTION)
  if(SERVER_HAS_BRANCH_PROTECTION)
    add_compile_options(-mbranch-protection=standard)
  endif()
endif()

# Read-only relocations and immediate binding; for a static-pie they turn
# the relocated data read-only once the start-up code has relocated it.
add_link_options(-Wl,-z,relro -Wl,-z,now)

# A static-pie needs the C library's self-relocating start file, rcrt1.o;
# the compiler names its full path only when the target's C library has it
# (Debian 12 ships it for amd64, arm64 and i386, not for armhf, riscv64,
# ppc64el, s390x, armel, mips64el or mipsel).
set(SERVER_STATIC_PIE OFF)
if(SERVER_LINK_STATIC)
  set(probe ${CMAKE_CXX_COMPILER})
  if(CMAKE_CXX_COMPILER_TARGET)
    list(APPEND probe --target=${CMAKE_CXX_COMPILER_TARGET})
  endif()
  if(CMAKE_SYSROOT)
    list(APPEND probe --sysroot=${CMAKE_SYSROOT})
  endif()
  execute_process(COMMAND ${probe} -print-file-name=rcrt1.o
                  OUTPUT_VARIABLE rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${rcrt1}" AND EXISTS "${rcrt1}")
    set(SERVER_STATIC_PIE ON)
  endif()
endif()
if(SERVER_STATIC_PIE)
  # Every object built here ends up in an executable, so -fPIE (not the
  # -fPIC that POSITION_INDEPENDENT_CODE gives libraries) is right for all.
  add_compile_options(-fPIE)
  set(SERVER_STATIC_LINK_OPTIONS -static-pie)
else()
  set(SERVER_STATIC_LINK_OPTIONS -static)
endif()
if(SERVER_LINK_STATIC)
  message(STATUS "server links with ${SERVER_STATIC_LINK_OPTIONS}")
endif()
