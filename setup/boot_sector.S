// boot_sector_stub: the code of the image's first sector, run only when a
// BIOS boots the image file itself as a boot sector. The image cannot be
// booted that way, so it says so, waits for a key and asks the BIOS for the
// next boot device.
//
// The sector is shared with the PE headers: the code must stay inside
// 0x00-0x2e and its text inside 0x40-0x81, clear of e_lfanew at 0x3c and of
// the PE signature at 0x82. The linker script checks both.

    .code16
    .section .boot_sector, "ax"
    .globl boot_sector_stub
boot_sector_stub:
    // "MZ", the DOS magic that opens the PE headers, runs as DEC BP; POP DX.
    .byte 'M', 'Z'
    // Canonical CS whichever CS:IP the BIOS used for linear 0x7c00.
    ljmp $0x07c0, $(1f - boot_sector_stub)
1:  movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    xorw %sp, %sp
    sti
    cld
    movw $(boot_sector_message - boot_sector_stub), %si
2:  lodsb
    andb %al, %al
    jz 3f
    movb $0x0e, %ah             // Ralf Brown INT 10/AH=0E teletype output
    movw $0x0007, %bx           // page 0, colour 7
    int $0x10
    jmp 2b
3:  xorw %ax, %ax               // Ralf Brown INT 16/AH=00 wait for a key
    int $0x16
    int $0x19                   // Ralf Brown INT 19 bootstrap loader
    ljmp $0xf000, $0xfff0       // should INT 19h return: the reset vector
    .globl boot_sector_stub_end
boot_sector_stub_end:

    .org 0x40
    .globl boot_sector_message
boot_sector_message:
    .asciz "Use a boot loader.\r\n\nRemove disk and press any key to reboot...\r\n"
    .globl boot_sector_message_end
boot_sector_message_end:

    .section .note.GNU-stack, "", @progbits
