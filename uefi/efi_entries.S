/*
 * The firmware entries of the pm_part.
 *
 * efi_pe_entry (pm_part offset 0x210, the PE AddressOfEntryPoint) is called
 * by UEFI firmware in the Microsoft x64 convention: RCX = image handle,
 * RDX = system table. It builds a boot_parameter_block and joins the tail.
 *
 * efi_handover_entry (0x390) is called by an EFI-aware loader in the System V
 * convention: RDI = image handle, RSI = system table, RDX = the loader's
 * block.
 *
 * The tail that both share runs efi_main and jumps to the body of
 * entry_64bit in the image that entry_32bit_address names (efi_main may have
 * moved it), with RSI = the block. Neither entry returns: a failure halts.
 * Both run on the stack they were given; the bridge aligns it for every
 * firmware call itself.
 */
#include "image/layout_constants.h"
#include "pm_part/firmware_config_layout.h"

    .section .head.efi_pe_entry, "ax", @progbits
    .code64
    .globl efi_pe_entry
    .type efi_pe_entry, @function
efi_pe_entry:
    leaq firmware_config(%rip), %rax
    movq %rcx, FIRMWARE_CONFIG_IMAGE_HANDLE(%rax)
    movq %rdx, FIRMWARE_CONFIG_SYSTEM_TABLE(%rax)
    movq %rax, firmware_config_ptr(%rip)
    /* L: the run-time address of the pm_part's first byte. The bridge's
     * word holds its link address until L is added, once per start. */
    leaq entry_32bit(%rip), %rcx
    movq %rcx, pe_image_address(%rip)
    addq %rcx, FIRMWARE_CONFIG_CALL_THUNK(%rax)

    movq %rax, %rdi
    call build_boot_parameter_block
    testq %rax, %rax
    jz halt_forever
    /* Only the low half of L fits; efi_main moves an image at or above 4 GiB. */
    movl pe_image_address(%rip), %ecx
    movl %ecx, HDR_ENTRY_32BIT_ADDRESS(%rax)
    movq %rax, %rsi
    jmp run_efi_main

    /* The handover entry's way in: RDX = the block. */
firmware_entry_tail:
    leaq entry_32bit(%rip), %rcx
    movq firmware_config_ptr(%rip), %rax
    addq %rcx, FIRMWARE_CONFIG_CALL_THUNK(%rax)
    movq %rdx, %rsi

    /* RSI = the block. */
run_efi_main:
    movq firmware_config_ptr(%rip), %rdi
    call efi_main
    testq %rax, %rax
    jz halt_forever
    movq %rax, %rsi
    movl HDR_ENTRY_32BIT_ADDRESS(%rax), %eax
    addq $PM_ENTRY_64BIT_BODY, %rax
    jmp *%rax

halt_forever:
    hlt
    jmp halt_forever
    .size efi_pe_entry, . - efi_pe_entry

    .section .head.efi_handover_entry, "ax", @progbits
    .globl efi_handover_entry
    .type efi_handover_entry, @function
efi_handover_entry:
    leaq firmware_config(%rip), %rax
    movq %rdi, FIRMWARE_CONFIG_IMAGE_HANDLE(%rax)
    movq %rsi, FIRMWARE_CONFIG_SYSTEM_TABLE(%rax)
    movq %rax, firmware_config_ptr(%rip)
    jmp firmware_entry_tail
    .size efi_handover_entry, . - efi_handover_entry

    .section .note.GNU-stack, "", @progbits
