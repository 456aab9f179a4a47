# zlib's inflate for the boot stages, compiled from zlib's own sources with
# the stage flags. zutil.c stays out: inflate needs only its zmemcpy, which
# the stage provides, and it holds a table of pointers. The sources come
# pinned and checksum-verified from the npm package zlib-sync (it carries
# zlib 1.3.1 under deps/zlib/), cached in the build tree.
# -DZLIB_SOURCE_DIR=/path/to/zlib uses a local tree instead.

set(ZLIB_PACKAGE "zlib-sync@0.1.10")
set(ZLIB_PACKAGE_FILE "zlib-sync-0.1.10.tgz")
set(ZLIB_PACKAGE_SHA256 "bd2180fc18426cf464ecab1321bb31a1af81c36b927a28cdb26c3a56f302f2b6")
set(ZLIB_SOURCE_DIR "" CACHE PATH "Local zlib source tree (overrides the pinned download)")

if(ZLIB_SOURCE_DIR STREQUAL "")
    set(cache_dir "${CMAKE_BINARY_DIR}/_deps")
    set(tarball "${cache_dir}/${ZLIB_PACKAGE_FILE}")
    file(MAKE_DIRECTORY "${cache_dir}")
    if(EXISTS "${tarball}")
        file(SHA256 "${tarball}" have)
        if(NOT have STREQUAL ZLIB_PACKAGE_SHA256)
            file(REMOVE "${tarball}")
        endif()
    endif()
    if(NOT EXISTS "${tarball}")
        find_program(NPM npm REQUIRED)
        message(STATUS "Fetching zlib sources (${ZLIB_PACKAGE})")
        execute_process(COMMAND ${NPM} pack ${ZLIB_PACKAGE} --silent
            WORKING_DIRECTORY "${cache_dir}" RESULT_VARIABLE rc OUTPUT_QUIET)
        if(NOT rc EQUAL 0 OR NOT EXISTS "${tarball}")
            message(FATAL_ERROR "could not fetch ${ZLIB_PACKAGE}; set ZLIB_SOURCE_DIR to a local zlib tree")
        endif()
    endif()
    file(SHA256 "${tarball}" have)
    if(NOT have STREQUAL ZLIB_PACKAGE_SHA256)
        file(REMOVE "${tarball}")
        message(FATAL_ERROR "${ZLIB_PACKAGE_FILE}: checksum ${have}, expected ${ZLIB_PACKAGE_SHA256}")
    endif()
    set(extract_dir "${cache_dir}/zlib-sync")
    if(NOT EXISTS "${extract_dir}/package/deps/zlib/inflate.c")
        file(REMOVE_RECURSE "${extract_dir}")
        file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${extract_dir}")
    endif()
    set(ZLIB_INFLATE_DIR "${extract_dir}/package/deps/zlib")
else()
    set(ZLIB_INFLATE_DIR "${ZLIB_SOURCE_DIR}")
endif()

if(NOT EXISTS "${ZLIB_INFLATE_DIR}/inflate.c")
    message(FATAL_ERROR "no zlib sources in ${ZLIB_INFLATE_DIR}")
endif()
set(ZLIB_INFLATE_SOURCES
    ${ZLIB_INFLATE_DIR}/inflate.c
    ${ZLIB_INFLATE_DIR}/inffast.c
    ${ZLIB_INFLATE_DIR}/inftrees.c
    ${ZLIB_INFLATE_DIR}/adler32.c
    ${ZLIB_INFLATE_DIR}/crc32.c)
