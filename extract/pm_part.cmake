# The entries of the pm_part and its linker script.

# The firmware entries at 0x210 and 0x390 are the UEFI stub's (uefi/).
add_stage_objects(pm_part_entries long64
    ${CMAKE_CURRENT_SOURCE_DIR}/entry_32bit.S
    ${CMAKE_CURRENT_SOURCE_DIR}/entry_64bit.S)
set_property(GLOBAL APPEND PROPERTY PM_PART_OBJECT_LIBRARIES pm_part_entries)

# The linker script takes its numbers from the shared headers.
add_custom_command(OUTPUT ${PM_PART_LINKER_SCRIPT}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -undef -I${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/pm_part.ld.S -o ${PM_PART_LINKER_SCRIPT}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/pm_part.ld.S
            ${PROJECT_SOURCE_DIR}/arch/x86/descriptors.h ${PROJECT_SOURCE_DIR}/image/layout_constants.h
            ${PROJECT_SOURCE_DIR}/extract/pm_part_layout.h ${PROJECT_SOURCE_DIR}/uefi/firmware_config_layout.h
    COMMENT "Preprocessing the pm_part linker script")
add_custom_target(pm_part_linker_script ALL DEPENDS ${PM_PART_LINKER_SCRIPT})
