/*
 * Stand-ins for the firmware entries until the UEFI stub provides them:
 * they keep the layout's fixed points and halt.
 */
    .section .head.efi_pe_entry, "ax", @progbits
    .code64
    .globl efi_pe_entry
efi_pe_entry:
1:  hlt
    jmp 1b

    .section .head.efi_handover_entry, "ax", @progbits
    .globl efi_handover_entry
efi_handover_entry:
2:  hlt
    jmp 2b

    .section .note.GNU-stack, "", @progbits
