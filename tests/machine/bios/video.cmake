# Machine tests of the setup's video step: one CTest test per case of
# test_video.py (vga=ask with keys from the monitor, loader mode numbers).
if(machine_images_available AND QEMU_SYSTEM_X86_64)
    set(video_tests ${CMAKE_CURRENT_LIST_DIR}/test_video.py)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${video_tests})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_CURRENT_LIST_DIR}/..
            ${MACHINE_TEST_PYTHON} ${video_tests} --list
        OUTPUT_VARIABLE video_cases RESULT_VARIABLE listed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT listed EQUAL 0)
        message(FATAL_ERROR "test_video.py --list failed")
    endif()
    string(REPLACE "\n" ";" video_cases "${video_cases}")
    foreach(case IN LISTS video_cases)
        add_machine_test(machine_bios_${case}
            COMMAND ${MACHINE_TEST_PYTHON} ${video_tests} ${case} --image-dir ${MACHINE_IMAGE_DIR})
    endforeach()
endif()
