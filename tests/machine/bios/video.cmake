# Machine tests of the setup's video step: one CTest test per case of
# test_video.py (vga=ask with keys from the monitor, loader mode numbers).
if(machine_images_available AND QEMU_SYSTEM_X86_64)
    add_machine_cases(machine_bios_ SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_video.py
        ARGUMENTS --image-dir ${MACHINE_IMAGE_DIR})
endif()
