# The system-call numbers, audit architecture and MAP_ANONYMOUS of every
# shipped architecture (architectures.tsv), as that architecture's own
# kernel headers give them, for
# kernel_numbers_test.cpp to hold syscall_numbers.hpp against on any build
# machine (the C library's <sys/syscall.h> only knows the machine's own).
#
# Each architecture's headers are read through its Debian cross compiler
# (`<triple>-gcc -E`, which brings the headers and the target's own macros),
# at configure time; the numbers become constants of
# kernel_numbers_generated.hpp in the build tree. Where a compiler or its
# headers are missing, the architecture is written with the reason, and its
# test skips saying it. A change to a header read configures again.

# The calls asked: every name the filter's rules look up (old_mmap is the
# headers' mmap where there is an mmap2 beside it, and s390x's one mmap).
set(kernel_numbers_calls
    read write writev close poll ppoll ppoll_time64 exit exit_group rt_sigreturn restart_syscall
    rt_sigaction rt_sigprocmask getpid gettid tgkill brk mmap mmap2 munmap open openat
    socket socketpair connect bind listen accept accept4 send sendto sendmsg sendmmsg sendfile sendfile64
    splice vmsplice tee copy_file_range pwrite64 pwritev pwritev2
    kill tkill rt_sigqueueinfo rt_tgsigqueueinfo pidfd_send_signal pidfd_open pidfd_getfd
    process_vm_readv process_vm_writev
    execve execveat ptrace clone clone3 fork vfork io_uring_setup socketcall futex futex_time64)

# From architectures.tsv: each table of syscall_numbers.hpp once (armel
# shares ARM's with armhf, read through the first one's compiler), as
# "name in syscall_numbers.hpp|compiler triple|AUDIT_ARCH_* macro".
include(${PROJECT_SOURCE_DIR}/cmake/architectures.cmake)
server_architectures(kernel_numbers_debian)
set(kernel_numbers_architectures "")
set(kernel_numbers_tables "")
foreach(deb IN LISTS kernel_numbers_debian)
  server_architecture(${deb})
  if(SERVER_ARCH_SECCOMP STREQUAL "-" OR SERVER_ARCH_SECCOMP IN_LIST kernel_numbers_tables)
    continue()
  endif()
  list(APPEND kernel_numbers_tables "${SERVER_ARCH_SECCOMP}")
  list(APPEND kernel_numbers_architectures "${SERVER_ARCH_SECCOMP}|${SERVER_ARCH_TRIPLE}|${SERVER_ARCH_AUDIT}")
endforeach()

set(kernel_numbers_probe "${CMAKE_CURRENT_BINARY_DIR}/kernel_numbers_probe.c")
set(probe "#include <asm/unistd.h>\n#include <asm/mman.h>\n#include <linux/audit.h>\nKERNEL_AUDIT_ARCH @AUDIT@\n")
string(APPEND probe "KERNEL_MAP_ANONYMOUS MAP_ANONYMOUS\n")
string(APPEND probe "#ifdef __X32_SYSCALL_BIT\nKERNEL_X32_BIT __X32_SYSCALL_BIT\n#endif\n")
foreach(call IN LISTS kernel_numbers_calls)
  string(APPEND probe "#ifdef __NR_${call}\nKERNEL_CALL ${call} __NR_${call}\n#endif\n")
endforeach()

set(generated "// Made by internal/confine/kernel_numbers.cmake from each architecture's\n")
string(APPEND generated "// kernel headers; do not edit.\n#pragma once\n\n#include <cstdint>\n#include <span>\n")
string(APPEND generated "#include <string_view>\n\nnamespace confine::kernel_headers {\n\n")
string(APPEND generated "struct Call {\n  std::string_view name;\n  long number;\n};\n\n")
string(APPEND generated "struct Architecture {\n  std::string_view name;\n  std::string_view whyMissing;  // empty when read\n")
string(APPEND generated "  std::uint32_t auditArch;\n  std::uint32_t x32Bit;  // 0 where the headers define none\n")
string(APPEND generated "  std::uint32_t mapAnonymous;\n")
string(APPEND generated "  std::span<const Call> calls;\n};\n\ninline constexpr std::string_view kAsked[] = {\n")
foreach(call IN LISTS kernel_numbers_calls)
  string(APPEND generated "    \"${call}\",\n")
endforeach()
string(APPEND generated "};\n\n")

set(entries "")
set(index 0)
foreach(architecture IN LISTS kernel_numbers_architectures)
  string(REPLACE "|" ";" fields "${architecture}")
  list(GET fields 0 name)
  list(GET fields 1 triple)
  list(GET fields 2 audit)
  string(REPLACE "@AUDIT@" "${audit}" text "${probe}")
  file(WRITE "${kernel_numbers_probe}" "${text}")
  find_program(kernel_numbers_cc_${index} NAMES ${triple}-gcc ${triple}-gcc-12 NO_CACHE)
  set(why "")
  set(lines "")
  if(NOT kernel_numbers_cc_${index})
    set(why "no ${triple}-gcc on this machine to read ${name}'s kernel headers (Debian: gcc-${triple})")
  else()
    execute_process(
      COMMAND ${kernel_numbers_cc_${index}} -E -P -x c "${kernel_numbers_probe}" -H
      OUTPUT_VARIABLE output
      ERROR_VARIABLE errors
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      string(REGEX MATCH "[^\n]*error[^\n]*" first "${errors}")
      set(why "${triple}-gcc could not read ${name}'s kernel headers: ${first}")
    else()
      # -H names every header read on standard error, one "." a level deep.
      string(REGEX MATCHALL "\\.+ [^\n]+" headers "${errors}")
      foreach(header IN LISTS headers)
        string(REGEX REPLACE "^\\.+ " "" header "${header}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
      endforeach()
      string(REGEX MATCHALL "KERNEL_[A-Z0-9_]+ [^\n]+" lines "${output}")
    endif()
  endif()
  set(audit_value 0)
  set(x32_value 0)
  set(anonymous_value 0)
  set(calls "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^KERNEL_AUDIT_ARCH (.+)$")
      set(audit_value "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^KERNEL_X32_BIT (.+)$")
      set(x32_value "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^KERNEL_MAP_ANONYMOUS (.+)$")
      set(anonymous_value "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^KERNEL_CALL ([a-z0-9_]+) (.+)$")
      string(APPEND calls "    {\"${CMAKE_MATCH_1}\", ${CMAKE_MATCH_2}},\n")
    endif()
  endforeach()
  if(why STREQUAL "" AND calls STREQUAL "")
    set(why "${triple}-gcc gave no system-call number for ${name}")
  endif()
  if(why STREQUAL "")
    string(APPEND generated "inline constexpr Call kCalls${index}[] = {\n${calls}};\n\n")
    string(APPEND entries "    {\"${name}\", \"\", static_cast<std::uint32_t>(${audit_value}), ")
    string(APPEND entries "static_cast<std::uint32_t>(${x32_value}), static_cast<std::uint32_t>(${anonymous_value}), ")
    string(APPEND entries "kCalls${index}},\n")
  else()
    string(REPLACE "\"" "'" why "${why}")
    string(APPEND entries "    {\"${name}\", \"${why}\", 0, 0, 0, {}},\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND generated "inline constexpr Architecture kArchitectures[] = {\n${entries}};\n\n")
string(APPEND generated "}  // namespace confine::kernel_headers\n")
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/kernel_numbers_generated.hpp" CONTENT "${generated}" @ONLY)
