# Compiles the engine, the player and the song toolchain to one WebAssembly module with
# Debian's clang 14, lld 14, wasi-libc and libc++ for wasm32 (scripts/install-deps.sh,
# set web). The module is a reactor: no main, its exported C functions called from the
# page's scripts, which also provide the few system calls it imports.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(ORL_WASM_TRIPLE wasm32-wasi)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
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
