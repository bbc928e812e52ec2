# The Windows programs for x86_64 (scripts/build-windows.sh).
set(TILLORA_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
