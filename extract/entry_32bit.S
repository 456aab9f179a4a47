/*
 * entry_32bit: the first byte of the pm_part. Entered in flat 32-bit
 * protected mode with paging off, ESI = the boot_parameter_block, by the
 * real-mode setup or by a 32-bit loader. Checks the processor, builds the
 * identity page tables for 0-4 GiB in the copy's place, loads
 * extraction_gdt and enters long mode at entry_64bit of this same image.
 *
 * Position-independent: every address is the entry's own run-time address L
 * (kept in EBP) plus a link-time pm_part offset, written as the difference
 * `symbol - entry_32bit` so the assembler emits a PC-relative relocation.
 */
#include "arch/x86/control_registers.h"
#include "arch/x86/cpuid_bits.h"
#include "arch/x86/descriptors.h"
#include "arch/x86/page_table_bits.h"
#include "pm_part/pm_part_layout.h"
#include "image/layout_constants.h"

#define OFFSET(symbol) ((symbol) - entry_32bit)

#define PAGE_TABLE_FLAGS (PTE_PRESENT | PTE_WRITABLE | PTE_USER)
#define LARGE_PAGE_FLAGS (PTE_PRESENT | PTE_WRITABLE | PTE_PAGE_SIZE | PTE_GLOBAL)

    .section .head.entry_32bit, "ax", @progbits
    .code32
    .globl entry_32bit
    .type entry_32bit, @function
entry_32bit:
    cld
    testb $LOAD_FLAG_KEEP_SEGMENTS, HDR_LOAD_FLAGS(%esi)
    jnz 1f
    cli
    movl $SELECTOR_DATA, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
1:
    /* Find L: the call's return address lands in the block's
     * entry_stack_scratch, the one stack the entry can count on yet. */
    leal (BLOCK_ENTRY_STACK_SCRATCH + 4)(%esi), %esp
    call 2f
2:  popl %ebp
    subl $OFFSET(2b), %ebp

    leal OFFSET(boot_stack_top)(%ebp), %esp
    call long_mode_cpu_check
    testl %eax, %eax
    jnz halt_forever

    /* T = L rounded up to load_alignment, at least MIN_LOAD_ADDRESS;
     * copy_base = T + extract_offset, in EBX. */
    movl HDR_LOAD_ALIGNMENT(%esi), %eax
    decl %eax
    leal (%ebp,%eax), %ebx
    notl %eax
    andl %eax, %ebx
    cmpl $MIN_LOAD_ADDRESS, %ebx
    jae 3f
    movl $MIN_LOAD_ADDRESS, %ebx
3:  addl OFFSET(image_constants + IMAGE_CONSTANT_EXTRACT_OFFSET)(%ebp), %ebx

    /* extraction_gdt's slot 0 is its own pseudo-descriptor: give it the
     * table's run-time address and load it. */
    leal OFFSET(extraction_gdt)(%ebp), %eax
    movl %eax, OFFSET(extraction_gdt + PSEUDO_DESCRIPTOR_BASE)(%ebp)
    lgdt OFFSET(extraction_gdt)(%ebp)

    movl %cr4, %eax
    orl $CR4_PAE, %eax
    movl %eax, %cr4

    /*
     * identity_page_tables, six pages in the copy (Intel SDM vol3 4.5):
     *
     *   page 0  level 4   entry 0   -> page 1
     *   page 1  level 3   entry i   -> page 2 + i        (i = 0..3)
     *   pages 2-5 level 2 entry k   =  k * 2 MiB, large  (k = 0..2047)
     *
     * 0-4 GiB map onto themselves; nothing above is mapped.
     */
    leal OFFSET(identity_page_tables)(%ebx), %edx
    movl %edx, %edi
    xorl %eax, %eax
    movl $(PAGE_TABLE_BYTES / 4), %ecx
    rep stosl

    leal (0x1000 + PAGE_TABLE_FLAGS)(%edx), %eax
    movl %eax, (%edx)

    leal 0x1000(%edx), %edi
    leal (0x2000 + PAGE_TABLE_FLAGS)(%edx), %eax
    movl $4, %ecx
4:  movl %eax, (%edi)
    addl $0x1000, %eax
    addl $8, %edi
    loop 4b

    leal 0x2000(%edx), %edi
    movl $LARGE_PAGE_FLAGS, %eax
    movl $2048, %ecx
5:  movl %eax, (%edi)
    addl $0x200000, %eax
    addl $8, %edi
    loop 5b

    movl %edx, %cr3

    movl $MSR_EFER, %ecx
    rdmsr
    btsl $EFER_LME_BIT, %eax
    wrmsr

    xorl %eax, %eax
    lldt %ax
    movl $SELECTOR_TSS, %eax
    ltr %ax

    /* Paging with LME set activates long mode; the far return loads the
     * 64-bit code descriptor. */
    pushl $SELECTOR_CODE
    leal OFFSET(entry_64bit)(%ebp), %eax
    pushl %eax
    movl $(CR0_PG | CR0_PE), %eax
    movl %eax, %cr0
    lret

halt_forever:
    hlt
    jmp halt_forever
    .size entry_32bit, . - entry_32bit

/*
 * long_mode_cpu_check: EAX = 0 when the processor can run the kernel, 1 when
 * not. EFLAGS comes back as it went in; EBX, ESI, EDI and EBP are kept.
 */
    .section .text.long_mode_cpu_check, "ax", @progbits
    .code32
    .globl long_mode_cpu_check
    .type long_mode_cpu_check, @function
long_mode_cpu_check:
    pushfl
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl $0
    popfl

    xorl %eax, %eax
    cpuid
    cmpl $1, %eax
    jb .Lcpu_fail

    /* "GenuineIntel": processors that may have execute-disable turned off
     * in IA32_MISC_ENABLE get it back (Intel SDM vol4 2.1). */
    cmpl $0x756e6547, %ebx
    jne .Lcpu_features
    cmpl $0x49656e69, %edx
    jne .Lcpu_features
    cmpl $0x6c65746e, %ecx
    jne .Lcpu_features

    movl $1, %eax
    cpuid
    movl %eax, %esi
    andl $0x0ff00f00, %esi
    shrl $8, %esi
    cmpl $6, %esi
    ja .Lcpu_intel_fixup
    jb .Lcpu_features
    andl $0x000f00f0, %eax
    shrl $4, %eax
    cmpl $0xd, %eax
    jb .Lcpu_features
.Lcpu_intel_fixup:
    movl $MSR_IA32_MISC_ENABLE, %ecx
    rdmsr
    testl $MISC_ENABLE_HIGH_XD_DISABLE, %edx
    jz .Lcpu_features
    andl $~MISC_ENABLE_HIGH_XD_DISABLE, %edx
    wrmsr

.Lcpu_features:
    movl $1, %eax
    cpuid
    andl $CPUID_1_EDX_REQUIRED, %edx
    cmpl $CPUID_1_EDX_REQUIRED, %edx
    jne .Lcpu_fail

    movl $CPUID_LEAF_HIGHEST_EXTENDED, %eax
    cpuid
    cmpl $CPUID_LEAF_EXTENDED_FEATURES, %eax
    jb .Lcpu_fail

    movl $CPUID_LEAF_EXTENDED_FEATURES, %eax
    cpuid
    btl $CPUID_80000001_EDX_LM, %edx
    jnc .Lcpu_fail

    xorl %eax, %eax
    jmp .Lcpu_done
.Lcpu_fail:
    movl $1, %eax
.Lcpu_done:
    popl %edi
    popl %esi
    popl %ebx
    popfl
    ret
    .size long_mode_cpu_check, . - long_mode_cpu_check

    .section .note.GNU-stack, "", @progbits
