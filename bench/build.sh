# shellcheck shell=bash
# Sourced by bench/run and bench/multipath: builds the targets they run in
# BUILD_DIR (default: build at the top of the checkout), however that folder
# was configured. A new folder gets the project's usual flags; an existing
# one keeps its own and only gains the benchmark's targets, which a plain
# `cmake -B build` leaves out.
#
#   build_benchmark TARGET...   sets $build to the folder
build_benchmark() {
  local top
  top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="${BUILD_DIR:-$top/build}"
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DSERVER_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSERVER_BENCHMARK=ON >/dev/null
  elif ! grep -qx 'SERVER_BENCHMARK:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S "$top" -B "$build" -DSERVER_BENCHMARK=ON >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null
}
