# Compiles the engine, the player and the song toolchain to one WebAssembly module with
# Debian's clang, lld, wasi-libc and libc++ for wasm32 (scripts/install-deps.sh, set
# web: clang 14 on Debian 12). The module is a reactor: no main, its exported C
# functions called from the page's scripts, which also provide the few system calls it
# imports.
# CMake knows no WASI platform: a generic system, told apart by its processor.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(ORL_WASM_TRIPLE wasm32-wasi)
# The LLVM whose clang has the wasm32 runtime installed (libclang-rt-NN-dev-wasm32).
file(GLOB ORL_WASM_RUNTIMES /usr/lib/llvm-*/lib/clang/*/lib/wasi/libclang_rt.builtins-wasm32.a)
if(NOT ORL_WASM_RUNTIMES)
  message(FATAL_ERROR "no clang with the wasm32 runtime: run scripts/install-deps.sh web")
endif()
list(GET ORL_WASM_RUNTIMES 0 ORL_WASM_RUNTIME)
string(REGEX REPLACE "^(/usr/lib/llvm-[0-9]+)/.*" "\\1" ORL_WASM_LLVM "${ORL_WASM_RUNTIME}")
set(CMAKE_C_COMPILER ${ORL_WASM_LLVM}/bin/clang)
set(CMAKE_CXX_COMPILER ${ORL_WASM_LLVM}/bin/clang++)
set(CMAKE_ASM_COMPILER ${ORL_WASM_LLVM}/bin/clang)
set(CMAKE_C_COMPILER_TARGET ${ORL_WASM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ORL_WASM_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${ORL_WASM_TRIPLE})
set(CMAKE_SYSROOT /usr)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
