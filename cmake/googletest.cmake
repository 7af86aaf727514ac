# GoogleTest for the tests. A native build uses the installed one
# (libgtest-dev); a cross build has none for its target and compiles
# Debian's googletest sources (/usr/src/googletest, which libgtest-dev
# installs) with the target's compiler. Nothing is downloaded.
if(CMAKE_CROSSCOMPILING)
  set(SERVER_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest sources a cross build compiles for its target")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${SERVER_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
