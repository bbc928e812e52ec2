# Cross-compiling the Windows programs with Debian's mingw-w64 for TILLORA_MINGW_ARCH (set by the
# toolchain file that includes this). The win32 thread model: the posix one's static winpthread
# calls GetTickCount64, which Windows XP lacks. GCC 12's win32 model has no std::thread, so the
# programs start their threads with the Win32 API.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TILLORA_MINGW_ARCH})
set(CMAKE_C_COMPILER ${TILLORA_MINGW_ARCH}-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER ${TILLORA_MINGW_ARCH}-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER ${TILLORA_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TILLORA_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
