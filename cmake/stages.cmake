# Compiler settings for the boot stages and the host builds of their sources.
#
#   add_stage_objects(<target> <variant> <sources...>)
#       real16: 16-bit real mode with 32-bit operands (the setup)
#       prot32: 32-bit protected mode (the test loader)
#       long64: 64-bit, position-independent (the pm_part, the demo kernel)
#   add_host_objects(<target> <sources...>)
#       the same sources for the host, for tests (the variant "host"; the
#       library's host builds take real16's or long64's widths from the
#       folder lib/<variant>/ and say which in their names)
#
# Every stage is freestanding: no SSE/MMX/x87 code, no red zone, no stack
# protector, no exceptions, RTTI or global constructors.
#
# Namespaces in the stages' C++: a stage's names are global (those that
# assembly or a linker script also use are extern "C"), and a file's own
# helpers sit in an unnamed namespace; the shared records of image/ and
# arch/x86/ are global too. A room whose names are the C library's (the
# library's memcpy, memset and str_*; the setup's printf, sprintf and
# vsprintf) puts all its C++ in one namespace of its own, since its host
# tests link it next to that library: freestanding, setup. Inside a stage a
# qualifying namespace may group one family of calls or a template's helpers
# (boot_services, firmware_call_detail).
# Attributes have one spelling: __attribute__((packed)) and
# __attribute__((visibility("hidden"))).

set(STAGE_COMMON_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -mno-red-zone -mgeneral-regs-only -nostdlib -fno-builtin
    -fno-common -fcf-protection=none -Wall -Wextra)
set(STAGE_CXX_FLAGS -std=gnu++20 -fno-use-cxa-atexit)

set(STAGE_FLAGS_real16 -m16 -march=i386 -Os -fno-pic -fno-pie)
set(STAGE_FLAGS_prot32 -m32 -march=i686 -O2 -fno-pic -fno-pie)
set(STAGE_FLAGS_long64 -m64 -O2 -fpie -fvisibility=hidden -mcmodel=small)
# Each function's frame (.su) and calls (.ci) beside its object, for the
# setup's stack-depth check (setup/stack_depth.py); GCC only, and no change
# to the code.
set(STAGE_STACK_REPORT_FLAGS $<$<AND:$<CXX_COMPILER_ID:GNU>,$<COMPILE_LANGUAGE:CXX>>:-fstack-usage -fcallgraph-info>)

# Host code under AddressSanitizer and UndefinedBehaviorSanitizer, every
# finding fatal; BOOT_IMAGE_FUZZ (clang) adds libFuzzer's coverage and the
# fuzz targets of tests/fuzz. The boot stages are never instrumented.
option(BOOT_IMAGE_SANITIZE "Build host code with ASan and UBSan" OFF)
option(BOOT_IMAGE_FUZZ "Build the libFuzzer targets (clang); implies BOOT_IMAGE_SANITIZE" OFF)
if(BOOT_IMAGE_SANITIZE OR BOOT_IMAGE_FUZZ)
    set(host_sanitizers -fsanitize=address,undefined)
    if(BOOT_IMAGE_FUZZ)
        if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            message(FATAL_ERROR "BOOT_IMAGE_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
        endif()
        list(APPEND host_sanitizers -fsanitize=fuzzer-no-link)
    endif()
    add_compile_options(${host_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(${host_sanitizers})
    set(STAGE_COMMON_FLAGS ${STAGE_COMMON_FLAGS} -fno-sanitize=all)
endif()

function(add_stage_objects target variant)
    if(NOT DEFINED STAGE_FLAGS_${variant})
        message(FATAL_ERROR "add_stage_objects: unknown variant ${variant}")
    endif()
    add_library(${target} OBJECT ${ARGN})
    target_compile_options(${target} PRIVATE
        ${STAGE_COMMON_FLAGS} ${STAGE_FLAGS_${variant}}
        $<$<COMPILE_LANGUAGE:CXX>:${STAGE_CXX_FLAGS}>)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(add_host_objects target)
    add_library(${target} STATIC ${ARGN})
    target_compile_options(${target} PRIVATE -Wall -Wextra -g
        $<$<COMPILE_LANGUAGE:CXX>:-std=gnu++20>)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A host GoogleTest executable, registered with CTest.
function(add_host_test target)
    add_executable(${target} ${ARGN})
    target_compile_options(${target} PRIVATE -Wall -Wextra -g -std=gnu++20)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
    add_test(NAME ${target} COMMAND ${target})
endfunction()
