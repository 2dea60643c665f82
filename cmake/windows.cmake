# What a Windows build takes in place of the Linux packages: the header-only CLI11 and
# GoogleTest's sources from the build machine's Debian packages (libcli11-dev,
# googletest), compiled with the cross compiler. No SDL2, X11 or embedded font: the
# window uses the system's controls and dialog font. The benchmarks are not built.
find_path(ORL_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# Only CLI/ itself may be seen: /usr/include also holds the build machine's C library.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-include)
file(CREATE_LINK ${ORL_CLI11_INCLUDE}/CLI ${CMAKE_BINARY_DIR}/host-include/CLI SYMBOLIC)
add_library(orl_cli11 INTERFACE)
target_include_directories(orl_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-include)
add_library(CLI11::CLI11 ALIAS orl_cli11)

set(ORL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build the unit tests with")
if(NOT EXISTS ${ORL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${ORL_GTEST_SOURCE} (install the googletest package)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ORL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# The song is compiled at build time by the song compiler of a native build
# (ORL_HOST_BUILD, a build tree of this repository for the build machine), which runs
# here without Wine. The Wine tests compare the two builds' renders.
set(ORL_HOST_BUILD "" CACHE PATH "Native build tree whose orlundfey-songc compiles the embedded song")
set(ORL_HOST_SONGC ${ORL_HOST_BUILD}/tools/orlundfey-songc)
if(CMAKE_CROSSCOMPILING AND NOT EXISTS "${ORL_HOST_SONGC}")
  message(FATAL_ERROR "ORL_HOST_BUILD must name a native build tree with tools/orlundfey-songc built "
                      "(make windows builds one): '${ORL_HOST_SONGC}' not found")
endif()

# printf and friends from MinGW's own C99 implementation: the system's older C runtime
# knows no %zu and formats floating point differently from the C standard.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
add_compile_options(-Wno-format)  # format attributes are checked against the old runtime: the Linux build checks them
# M_PI and friends, which a strict C++ mode hides.
add_compile_definitions(_USE_MATH_DEFINES)
