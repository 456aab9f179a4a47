# Compiler settings for the boot stages and the host builds of their sources.
#
#   add_stage_objects(<target> <mode> <sources...>)
#       mode real16: 16-bit real mode with 32-bit operands (the setup)
#       mode prot32: 32-bit protected mode
#       mode long64: 64-bit, position-independent (the pm_part)
#   add_host_objects(<target> <sources...>)
#       the same sources for the host, for tests
#
# Every stage is freestanding: no SSE/MMX/x87 code, no red zone, no stack
# protector, no exceptions, RTTI or global constructors.

set(STAGE_COMMON_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -mno-red-zone -mgeneral-regs-only -nostdlib -fno-builtin
    -fno-common -fcf-protection=none -Wall -Wextra)
set(STAGE_CXX_FLAGS -std=gnu++20 -fno-use-cxa-atexit)

set(STAGE_FLAGS_real16 -m16 -march=i386 -Os -fno-pic -fno-pie)
set(STAGE_FLAGS_prot32 -m32 -march=i686 -O2 -fno-pic -fno-pie)
set(STAGE_FLAGS_long64 -m64 -O2 -fpie -fvisibility=hidden -mcmodel=small)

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

function(add_stage_objects target mode)
    if(NOT DEFINED STAGE_FLAGS_${mode})
        message(FATAL_ERROR "add_stage_objects: unknown mode ${mode}")
    endif()
    add_library(${target} OBJECT ${ARGN})
    target_compile_options(${target} PRIVATE
        ${STAGE_COMMON_FLAGS} ${STAGE_FLAGS_${mode}}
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
