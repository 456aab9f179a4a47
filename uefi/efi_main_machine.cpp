// efi_main's privileged instructions and the image's own extent.
#include "uefi/efi_main.h"

extern "C" {
// Laid out by the pm_part's linker script; reached PC-relative.
__attribute__((visibility("hidden"))) extern char entry_32bit[];
__attribute__((visibility("hidden"))) extern char zero_data_start[];
}

uint64_t image_copy_size() { return efi_address(zero_data_start) - efi_address(entry_32bit); }

void disable_interrupts_and_load_gdt(const gdt_descriptor *descriptor)
{
    asm volatile("cli\n\tlgdt %0" : : "m"(*descriptor) : "memory");
}
