# The Windows programs for i686 (scripts/build-windows.sh).
set(TILLORA_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
