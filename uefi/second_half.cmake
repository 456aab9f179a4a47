# The second half of the UEFI stub: the display description, the PCI option
# ROM records, the exit from boot services with the map conversion, efi_main
# and the firmware entries.
list(APPEND UEFI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/display_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pci_rom.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exit_boot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memory_map_convert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_main.cpp
)
# Only for the pm_part: the entries at their fixed offsets, and efi_main's
# privileged instructions and the image's extent (host tests supply those).
add_stage_objects(uefi_machine_long64 long64
    ${CMAKE_CURRENT_LIST_DIR}/efi_entries.S
    ${CMAKE_CURRENT_LIST_DIR}/efi_main_machine.cpp)
target_compile_options(uefi_machine_long64 PRIVATE -ffunction-sections -fdata-sections)
