# What the project's targets share, set target by target instead of for the whole tree.

# The project's build options: warnings, and on Linux Debian's hardening (dpkg-buildflags:
# fortified functions where optimised, stack protector, read-only relocations bound at start); on
# Windows the oldest system the programs declare and static linking against system DLLs only.
# Every library and program links it.
add_library(tillora_build_options INTERFACE)
target_compile_options(tillora_build_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(WIN32)
  # Windows XP SP3 and later.
  target_compile_definitions(tillora_build_options INTERFACE
    _WIN32_WINNT=0x0501 WINVER=0x0501 WIN32_LEAN_AND_MEAN NOMINMAX)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(subsystem 5.02) # the first 64-bit Windows
  else()
    set(subsystem 5.01)
  endif()
  # Console programs unless a program says otherwise (the driver is a windowed one).
  # --tsaware: on a terminal server a program not marked so sees a Windows directory of its own
  # for each user, and with it a profile file of its own.
  target_link_options(tillora_build_options INTERFACE -static -Wl,--dynamicbase -Wl,--nxcompat
    -Wl,--tsaware
    $<IF:$<BOOL:$<TARGET_PROPERTY:WIN32_EXECUTABLE>>,-Wl$<COMMA>--subsystem$<COMMA>windows:${subsystem},-Wl$<COMMA>--subsystem$<COMMA>console:${subsystem}>)
else()
  # A sanitizer build (scripts/check-safety.sh): "address,undefined", "thread", or with clang
  # "address,undefined,fuzzer-no-link" for the fuzz targets.
  set(TILLORA_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=...), none when empty")
  if(TILLORA_SANITIZE)
    # GCC 12 takes the sanitizers' checks for uses of uninitialised std::function members in
    # <regex>: a false alarm there, and only there.
    target_compile_options(tillora_build_options INTERFACE -fsanitize=${TILLORA_SANITIZE}
      -fno-sanitize-recover=all -fno-omit-frame-pointer
      $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    target_link_options(tillora_build_options INTERFACE -fsanitize=${TILLORA_SANITIZE})
  else()
    target_compile_options(tillora_build_options INTERFACE
      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  target_compile_options(tillora_build_options INTERFACE
    -fstack-protector-strong -Wformat -Werror=format-security)
  target_link_options(tillora_build_options INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()

# A library of the folder being configured (or of its `subfolder`). Its headers are included as
# "<folder>/<header>" ("platform/profile/profile.h") by itself and by whatever links it, and by
# nothing else: each library has an include root of its own in the build tree whose one entry
# leads to its folder, so a header of a library not linked is not found and the layering is
# checked by the compiler.
function(tillora_library target)
  set(source ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 1)
    set(source ${source}/${ARGV1})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PRIVATE tillora_build_options)
endfunction()

# A static library of the platform layer: the sources every system shares, and those of the
# backend folder of the system being built (linux/ or windows/).
function(tillora_platform_library target)
  cmake_parse_arguments(L "" "" "SHARED;LINUX;WINDOWS" ${ARGN})
  if(WIN32)
    add_library(${target} STATIC ${L_SHARED} ${L_WINDOWS})
  else()
    add_library(${target} STATIC ${L_SHARED} ${L_LINUX})
  endif()
endfunction()

# A program (or test) of the project: the build options.
function(tillora_program target)
  target_link_libraries(${target} PRIVATE tillora_build_options)
endfunction()
