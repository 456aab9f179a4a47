# Host tests of the display description, the PCI option ROM records, the exit
# from boot services with the map conversion, and efi_main.
add_host_test(uefi_second_half_tests
    second_half_fakes.cpp
    second_half_display_test.cpp
    second_half_pci_rom_test.cpp
    second_half_exit_boot_test.cpp
    second_half_efi_main_test.cpp
)
target_link_libraries(uefi_second_half_tests PRIVATE uefi_fake_firmware)
