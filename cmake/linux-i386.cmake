# 32-bit Linux (i386) build of the host tool, stub and tests, so that every
# size and offset is handled with the 32-bit size_t of the i686 product.
#   cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake
# Needs a multilib compiler (g++-multilib). Where the kernel does not run
# i386 programs, ctest and the tests that start qoz or the stub run them
# through qemu-i386 (qemu-user); -DQOZ_I386_EMULATOR= picks another runner or
# none (an empty value runs the programs directly).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

if(NOT DEFINED QOZ_I386_EMULATOR)
  find_program(QOZ_QEMU_I386 qemu-i386)
  set(QOZ_I386_EMULATOR "${QOZ_QEMU_I386}" CACHE STRING "Runs the i386 programs (empty: run them directly)")
endif()
if(QOZ_I386_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QOZ_I386_EMULATOR}")
endif()
