/*
 * A stand-in pm_part for the builder's tests: the sections and symbols the
 * pm_part linker script takes, each entry a halt loop followed by its own
 * name, so that a test can find where the builder put it.
 * MISPLACED_HANDOVER_ENTRY moves efi_handover_entry off its fixed offset.
 */
    .code64

    .section .head.entry_32bit, "ax", @progbits
    .globl entry_32bit
entry_32bit:
1:  hlt
    jmp 1b
    .ascii "entry_32bit"

    .section .head.entry_64bit, "ax", @progbits
    .globl entry_64bit
entry_64bit:
    jmp entry_64bit_body

    .section .head.efi_pe_entry, "ax", @progbits
    .globl efi_pe_entry
efi_pe_entry:
1:  hlt
    jmp 1b
    .ascii "efi_pe_entry"

    .section .head.entry_64bit_body, "ax", @progbits
    .globl entry_64bit_body
entry_64bit_body:
    leaq relocated_start(%rip), %rax
    jmp *%rax

    .section .head.efi_handover_entry, "ax", @progbits
#ifdef MISPLACED_HANDOVER_ENTRY
    .skip 8, 0x90
#endif
    .globl efi_handover_entry
efi_handover_entry:
1:  hlt
    jmp 1b
    .ascii "efi_handover_entry"

    .section .text.relocated_start, "ax", @progbits
    .globl relocated_start
relocated_start:
    leaq fixture_message(%rip), %rax
    leaq fixture_data(%rip), %rdx
    leaq firmware_call_thunk(%rip), %rcx
    hlt

    .section .text.firmware_call_thunk, "ax", @progbits
    .globl firmware_call_thunk
firmware_call_thunk:
    ret

    .section .rodata.fixture, "a", @progbits
fixture_message:
    .asciz "fixture pm_part"

    .section .data.fixture, "aw", @progbits
fixture_data:
    .quad 0x1122334455667788

    .section .bss.serial_console_port, "aw", @nobits
    .globl serial_console_port
    .balign 4
serial_console_port:
    .zero 4

    .section .bss.boot_parameter_block_ptr, "aw", @nobits
    .globl boot_parameter_block_ptr
    .balign 8
boot_parameter_block_ptr:
    .zero 8

    .section .bss.heap_start, "aw", @nobits
    .globl heap_start
    .balign 8
heap_start:
    .zero 8

    .section .bss.heap_end, "aw", @nobits
    .globl heap_end
    .balign 8
heap_end:
    .zero 8

    .section .note.GNU-stack, "", @progbits
