# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers. The -posix variants are
# preferred: their C++ library has std::thread and std::this_thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ISP_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(ISP_MINGW_CXX NAMES ${ISP_MINGW_TRIPLET}-g++-posix ${ISP_MINGW_TRIPLET}-g++ REQUIRED)
find_program(ISP_MINGW_CC NAMES ${ISP_MINGW_TRIPLET}-gcc-posix ${ISP_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ISP_MINGW_CXX})
if(ISP_MINGW_CC)
  set(CMAKE_C_COMPILER ${ISP_MINGW_CC})
endif()
set(CMAKE_RC_COMPILER ${ISP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ISP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained isp.exe: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# MinGW's GCC 12 reports out-of-bounds and overlapping memcpy inside std::vector and std::string
# after inlining; the same code is clean under the native GCC 12 and the sanitizers, so these
# warnings are switched off for the cross build only.
add_compile_options(-Wno-array-bounds -Wno-restrict -Wno-stringop-overread -Wno-stringop-overflow)
