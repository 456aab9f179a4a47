# decompress_kernel with its heap, console and fatal-error path, and zlib's
# inflate, for the pm_part (long64) and for the host (tests, benchmarks).
#
# zlib is built without a C library (Z_SOLO) and with its symbols prefixed
# (Z_PREFIX: z_inflate ...), so a host program can link Debian's zlib next to
# it. zlib_support.cpp gives inflate the zmemcpy that zutil.c would have.

set(ZLIB_STAGE_SOURCES ${ZLIB_INFLATE_SOURCES})
list(APPEND ZLIB_STAGE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zlib_support.cpp)
set(ZLIB_STAGE_DEFINITIONS Z_SOLO Z_PREFIX ZLIB_CONST)

set(EXTRACTION_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/decompress_kernel.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/payload_inflate.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/extraction_heap.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/extraction_console.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/fatal_error.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cmdline_block.cpp)

# --- pm_part ----------------------------------------------------------------
add_stage_objects(zlib_inflate_long64 long64 ${ZLIB_STAGE_SOURCES})
target_compile_definitions(zlib_inflate_long64 PRIVATE ${ZLIB_STAGE_DEFINITIONS})
target_compile_options(zlib_inflate_long64 PRIVATE -ffunction-sections -fdata-sections $<$<COMPILE_LANGUAGE:C>:-w>)
target_link_libraries(zlib_inflate_long64 PRIVATE freestanding_headers_long64)

add_stage_objects(extraction_long64 long64 ${EXTRACTION_SOURCES}
    ${CMAKE_CURRENT_SOURCE_DIR}/extraction_machine.cpp)
target_compile_definitions(extraction_long64 PRIVATE ${ZLIB_STAGE_DEFINITIONS})
target_compile_options(extraction_long64 PRIVATE -ffunction-sections -fdata-sections)
target_include_directories(extraction_long64 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${ZLIB_INFLATE_DIR})
target_link_libraries(extraction_long64 PRIVATE freestanding_headers_long64)

# --- host -------------------------------------------------------------------
# The same sources, with the machine seam (extraction_machine.h) left to the
# program that links them: tests and benchmarks give physical_memory and
# halt_processor of their own. -O2 whatever the build type, so that the
# benchmark measures what the stage runs.
add_host_objects(zlib_inflate_host64 ${ZLIB_STAGE_SOURCES})
target_compile_definitions(zlib_inflate_host64 PRIVATE ${ZLIB_STAGE_DEFINITIONS})
target_compile_options(zlib_inflate_host64 PRIVATE -O2 $<$<COMPILE_LANGUAGE:C>:-w>)
target_link_libraries(zlib_inflate_host64 PUBLIC freestanding_host64)

add_host_objects(extraction_host64 ${EXTRACTION_SOURCES})
target_compile_definitions(extraction_host64 PRIVATE ${ZLIB_STAGE_DEFINITIONS})
target_compile_options(extraction_host64 PRIVATE -O2)
target_include_directories(extraction_host64 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} PRIVATE ${ZLIB_INFLATE_DIR})
target_link_libraries(extraction_host64 PUBLIC freestanding_headers_host64 freestanding_host64 host_fakes
    zlib_inflate_host64)

# --- link check ---------------------------------------------------------------
# The extraction, its zlib and the library linked on their own as the image
# builder links the pm_part (PIE, --gc-sections); the check script's
# assertions fail the build if what survives needs a run-time relocation or a
# GOT, e.g. a table of pointers.
add_stage_objects(extraction_link_check_stub long64 ${CMAKE_CURRENT_SOURCE_DIR}/extraction_link_check.S)
set(extraction_link_check ${CMAKE_CURRENT_BINARY_DIR}/extraction_link_check.elf)
set(extraction_link_check_script ${CMAKE_CURRENT_SOURCE_DIR}/extraction_link_check.ld)
set(extraction_link_check_objects
    $<TARGET_OBJECTS:extraction_link_check_stub> $<TARGET_OBJECTS:extraction_long64>
    $<TARGET_OBJECTS:zlib_inflate_long64> $<TARGET_OBJECTS:freestanding_long64>)
add_custom_command(OUTPUT ${extraction_link_check}
    COMMAND ${CMAKE_LINKER} -pie --no-dynamic-linker -z text -z norelro -z noexecstack --gc-sections
        --no-warn-rwx-segments -T ${extraction_link_check_script}
        -o ${extraction_link_check} ${extraction_link_check_objects}
    DEPENDS ${extraction_link_check_script} ${extraction_link_check_objects}
        extraction_link_check_stub extraction_long64 zlib_inflate_long64 freestanding_long64
    COMMAND_EXPAND_LISTS
    COMMENT "Linking decompress_kernel as the pm_part links it")
add_custom_target(extraction_link_check ALL DEPENDS ${extraction_link_check})
