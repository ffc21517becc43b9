# Build options shared by every target: warnings, sanitizers, fuzzing, ccache.

option(VESK_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)
set(VESK_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# The programs carry the C++ runtime themselves: fewer shared libraries to
# load and relocate at start (a `vesk` command lives for milliseconds). Not
# for programs that load C++ libraries of the system (the window).
set(VESK_STATIC_RUNTIME -static-libstdc++ -static-libgcc)

# `vesk` itself links wholly static: mapping and relocating libc and libm
# alone was a fifth of a `vesk ls`. glibc still loads, at run time, the
# name-service modules other than files and dns that nsswitch.conf names
# (hence GNU ld's warnings about getaddrinfo and dlopen; cli/ links it with
# lld where present, which does not repeat them). The sanitizer
# runtimes need the dynamic loader, so those builds stay dynamic.
if(VESK_SANITIZE OR VESK_FUZZ)
  set(VESK_STATIC_PROGRAM ${VESK_STATIC_RUNTIME})
else()
  set(VESK_STATIC_PROGRAM -static)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Debug CACHE STRING "" FORCE)
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

# Optimising, GCC 12 inlines Boost.Asio's coroutine-frame `operator new`
# down to its aligned_alloc but not the class's matching `operator delete`
# (which keeps the block in a per-thread cache or frees it), and then calls
# the pair mismatched at the end of each of our coroutines. Both halves are
# Asio's own class-specific pair and the block ends in free, so the report is
# false. Unoptimised builds, where the check sees what is written, keep it,
# and AddressSanitizer still checks every real pairing at run time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-mismatched-new-delete>)
endif()

# Debug information is most of a test program's size (a sanitized build's
# programs passed 19 GB): the linker compresses it, and debuggers and the
# sanitizers' symbolizers read it compressed.
add_link_options(LINKER:--compress-debug-sections=zlib)

if(VESK_SANITIZE)
  add_compile_options(-fsanitize=${VESK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VESK_SANITIZE})
  # GCC says in every file that includes Asio that TSan does not model
  # libstdc++'s std::atomic_thread_fence; nothing of ours calls it.
  if(VESK_SANITIZE MATCHES "thread")
    add_compile_options(-Wno-tsan)
  endif()
  # With AddressSanitizer beside it, every null and alignment check's static
  # data becomes a guarded global of its own: 459 MB of data in `veskd`,
  # which each start registered (1 GB resident, 3 s for `veskd --version` on
  # an idle machine). A null access still stops the program, as a SEGV that
  # AddressSanitizer reports with its stack.
  if(VESK_SANITIZE MATCHES "address" AND VESK_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize=alignment,null)
  endif()
endif()

if(VESK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESK_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  # libstdc++ 12 hides <expected> from clang because clang still reports the
  # older concepts level, though clang 16 implements what <expected> needs.
  add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
  # Instrument everything for coverage; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
