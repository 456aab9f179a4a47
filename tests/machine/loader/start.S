// The test loader's entry: a Multiboot (v1) program that QEMU starts with
// `-kernel loader.elf -initrd "boot_image ARGS"`, in flat 32-bit protected
// mode with paging off (Multiboot 0.6.96 s3.2).
#include "tests/machine/loader/multiboot.h"

#define HEADER_FLAGS (MULTIBOOT_PAGE_ALIGN | MULTIBOOT_MEMORY_INFO)

    .section .multiboot, "a"
    .balign 4
    .long MULTIBOOT_HEADER_MAGIC
    .long HEADER_FLAGS
    .long -(MULTIBOOT_HEADER_MAGIC + HEADER_FLAGS)

    .section .text.start, "ax"
    .code32
    .globl loader_start
loader_start:
    cli
    cld
    mov $loader_stack_top, %esp
    push %ebx // multiboot_info
    push %eax // the boot loader's magic
    call loader_main
1:  hlt
    jmp 1b

    .section .bss.stack, "aw", @nobits
    .balign 16
    .skip 0x8000
loader_stack_top:

    .section .note.GNU-stack, "", @progbits
