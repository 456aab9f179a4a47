/*
 * The demo/test kernel: an ELF64 executable linked for physical 0x1000000,
 * entered there (at T when the boot image places it elsewhere).
 *
 *   segment  sections           at
 *   text     .text              0x1000000 (kernel_entry first)
 *   rodata   .rodata            next 4 KiB boundary
 *   data     .data, .scratch    next 4 KiB boundary
 *
 * The ELF headers take the file's first 4 KiB and no segment, so each
 * segment's file offset is its distance from 0x1000000 plus 0x1000: placing
 * a segment moves it down, and never onto a later segment's source.
 *
 * .scratch holds everything the kernel writes (the sealed checksum table,
 * the entry record, zero data and the stack) as file bytes, so no segment has
 * memory beyond its file size. The segment checksums leave it out.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(kernel_entry)

PHDRS
{
    text PT_LOAD FLAGS(5);
    rodata PT_LOAD FLAGS(4);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0x1000000;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    } :text

    . = ALIGN(0x1000);
    .rodata : {
        *(.rodata .rodata.*)
    } :rodata

    . = ALIGN(0x1000);
    .data : {
        *(.data .data.*)
    } :data

    .scratch : ALIGN(64) {
        scratch_start = .;
        KEEP(*(.segment_table))
        KEEP(*(.scratch.*))
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        kernel_stack = .;
        . += 0x4000;
        kernel_stack_top = .;
        scratch_end = .;
    } :data

    .got : { *(.got) *(.got.plt) }
    .init_array : { *(.init_array*) *(.ctors*) }
    .rela.dyn : { *(.rela.*) }
    ASSERT(SIZEOF(.got) == 0, "the kernel uses a global offset table")
    ASSERT(SIZEOF(.init_array) == 0, "the kernel has global constructors")
    ASSERT(SIZEOF(.rela.dyn) == 0, "an absolute address in the kernel would break it at any other T")
    ASSERT(kernel_entry == 0x1000000, "the kernel must be entered at its first byte")

    /DISCARD/ : {
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
        *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.version*)
    }
}
