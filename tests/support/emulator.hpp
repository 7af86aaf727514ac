// Whether the tests run under an emulator: a cross build runs its test
// binaries, and the server they start, under qemu-user (CMake's
// CMAKE_CROSSCOMPILING_EMULATOR, handed to every test as SERVER_EMULATOR).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

/// The emulator a cross build runs the server under (CMake's
/// CMAKE_CROSSCOMPILING_EMULATOR, words split at spaces), or nothing in a
/// native build. The server of a cross build is a foreign executable: this
/// machine would refuse to exec it ("Exec format error").
inline std::vector<std::string> ServerEmulator() {
  std::vector<std::string> words;
#ifdef SERVER_EMULATOR
  std::string command = SERVER_EMULATOR;
  for (std::size_t start = 0; start < command.size();) {
    std::size_t end = command.find(' ', start);
    if (end == std::string::npos) end = command.size();
    if (end > start) words.push_back(command.substr(start, end - start));
    start = end + 1;
  }
#endif
  return words;
}

/// True in a cross build, where the server runs under an emulator; for the
/// few checks whose observable the emulator changes, and which skip there
/// saying why.
inline bool ServerEmulated() { return !ServerEmulator().empty(); }

/// `argv` (run from `path`) with the server started through the emulator:
/// wherever the server's file is the program to run, either as `path` or
/// as an argument of a wrapper such as `ip netns exec`. The emulator runs
/// in the process the test forked, so the pid, signals and exit status are
/// the server's; `-0` hands the server the argv[0] it was given.
inline void RouteThroughEmulator(std::string& path, std::vector<std::string>& argv) {
#ifdef SERVER_BINARY
  const std::vector<std::string> emulator = ServerEmulator();
  if (emulator.empty() || argv.empty()) return;
  auto withEmulator = [&](const std::string& argv0, const std::string& file) {
    std::vector<std::string> words = emulator;
    words.insert(words.end(), {"-0", argv0, file});
    return words;
  };
  if (path == SERVER_BINARY) {
    std::vector<std::string> words = withEmulator(argv[0], path);
    words.insert(words.end(), argv.begin() + 1, argv.end());
    argv = std::move(words);
    path = emulator[0];
    return;
  }
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] != SERVER_BINARY) continue;
    const std::vector<std::string> words = withEmulator(argv[i], argv[i]);
    argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i));
    argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(i), words.begin(), words.end());
    return;
  }
#else
  (void)path;
  (void)argv;
#endif
}

/// The style for death tests. "threadsafe" starts the test binary afresh,
/// which under an emulator fails ("Exec format error": the binary is
/// foreign to this machine); "fast" forks alone, which qemu-user runs.
inline const char* DeathTestStyle() { return ServerEmulated() ? "fast" : "threadsafe"; }

}  // namespace testsupport
