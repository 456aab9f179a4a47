/*
 * entry_64bit, its body and relocated_start.
 *
 * entry_64bit (pm_part offset 0x200) is entered in 64-bit mode with an
 * identity mapping, RSI = the boot_parameter_block, by a 64-bit loader or by
 * entry_32bit. It jumps to the body (0x2a0), where the firmware entries join
 * too. The body copies the image to copy_base = T + extract_offset and goes
 * on in the copy at relocated_start, which calls decompress_kernel and jumps
 * to the kernel at T.
 *
 * Registers through the body: R8 = L, RBP = T, RBX = copy_base,
 * R9 = copy_base - L (what turns an address in the loaded image into the same
 * address in the copy), R12 = the verdict on what the loader handed over.
 */
#include "pm_part/pm_part_layout.h"
#include "image/layout_constants.h"

    .section .head.entry_64bit, "ax", @progbits
    .code64
    .globl entry_64bit
    .type entry_64bit, @function
entry_64bit:
    jmp entry_64bit_body
    /* no-operation fill up to efi_pe_entry */
    .fill PM_EFI_PE_ENTRY - PM_ENTRY_64BIT - (. - entry_64bit), 1, 0x90
    .size entry_64bit, . - entry_64bit

    .section .head.entry_64bit_body, "ax", @progbits
    .globl entry_64bit_body
    .type entry_64bit_body, @function
entry_64bit_body:
    xorl %eax, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
    movl %eax, %fs
    movl %eax, %gs

    /* T = L rounded up to load_alignment (a - 1 taken as a u32 widened with
     * zeros), at least MIN_LOAD_ADDRESS. */
    leaq entry_32bit(%rip), %r8
    movl HDR_LOAD_ALIGNMENT(%rsi), %eax
    decl %eax
    leaq (%r8,%rax), %rbp
    notq %rax
    andq %rax, %rbp
    movl $MIN_LOAD_ADDRESS, %eax
    cmpq %rax, %rbp
    jae 1f
    movq %rax, %rbp
1:  movq image_constants + IMAGE_CONSTANT_EXTRACT_OFFSET(%rip), %rbx
    addq %rbp, %rbx
    movq %rbx, %r9
    subq %r8, %r9

    /* The copy's boot_stack; RFLAGS = 0: interrupts off, direction up. */
    leaq boot_stack_top(%rip), %rsp
    addq %r9, %rsp
    pushq $0
    popfq
    pushq %rsi

    /* Before the copy: does an initrd, a command line or an extra data
     * record of the loader lie in the work area [T, copy_base +
     * image_extent)? The area holds this stack already, and on the BIOS and
     * 32-bit roads the identity page tables entry_32bit wrote; the check
     * reads nothing inside the area, so its verdict holds. It rides in R12
     * into the copy, whose console reports it. */
    pushq %r8
    pushq %r9
    subq $8, %rsp
    movq %rsi, %rdi
    movq %rbp, %rsi
    leaq image_extent(%rip), %rdx
    addq %r9, %rdx
    call check_handover_before_copy
    movl %eax, %r12d
    addq $8, %rsp
    popq %r9
    popq %r8

    /* Copy [L, L + zero_data_start) to copy_base, highest quadword first:
     * the destination lies above the source, so a downward copy is right
     * whether or not the two overlap. */
    leaq zero_data_start(%rip), %rcx
    subq %r8, %rcx
    shrq $3, %rcx
    leaq -8(%r8,%rcx,8), %rsi
    leaq -8(%rbx,%rcx,8), %rdi
    std
    rep movsq
    cld

    popq %rsi
    leaq relocated_start(%rip), %rax
    addq %r9, %rax
    jmp *%rax
    .size entry_64bit_body, . - entry_64bit_body

/*
 * relocated_start, in the copy: RSI = the block, RBP = T, RBX = copy_base,
 * RSP at the top of the copy's boot_stack.
 */
    .section .text.relocated_start, "ax", @progbits
    .globl relocated_start
    .type relocated_start, @function
relocated_start:
    /* Clear the zero-initialised data; the stack is empty. */
    leaq zero_data_start(%rip), %rdi
    leaq zero_data_end(%rip), %rcx
    subq %rdi, %rcx
    shrq $3, %rcx
    xorl %eax, %eax
    rep stosq
    movl %r12d, handover_verdict(%rip)

    /* The stored addresses become run-time addresses in the copy. */
    leaq stored_addresses(%rip), %rdi
    leaq stored_addresses_end(%rip), %rcx
2:  addq %rbx, (%rdi)
    addq $8, %rdi
    cmpq %rcx, %rdi
    jb 2b

    /* decompress_kernel(block, heap, input, input_length, output,
     * output_length); the kernel's extent rides along as a seventh
     * argument, which comes back in R9 at the jump. */
    pushq %rsi
    pushq image_constants + IMAGE_CONSTANT_KERNEL_MEMORY_SIZE(%rip)
    movq %rsi, %rdi
    leaq extraction_heap(%rip), %rsi
    leaq payload_start(%rip), %rdx
    movq image_constants + IMAGE_CONSTANT_PAYLOAD_SIZE(%rip), %rcx
    movq %rbp, %r8
    movq image_constants + IMAGE_CONSTANT_INFLATED_SIZE(%rip), %r9
    call decompress_kernel

    popq %r9
    popq %rsi
    jmp *%rax
    .size relocated_start, . - relocated_start

    .section .note.GNU-stack, "", @progbits
