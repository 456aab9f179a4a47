// decompress_kernel: prepares the block for the kernel proper, opens the
// console, inflates the payload at the target T and places the ELF file's
// loadable segments there. Every road through the image ends here.
#include "extract/elf64.h"
#include "extract/extraction.h"
#include "extract/payload_inflate.h"
#include "image/block_rules.h"
#include "lib/freestanding.h"

boot_parameter_block *boot_parameter_block_ptr;

namespace {

// The smallest alignment of T that the header announces (min_alignment_log2).
constexpr uint64_t target_alignment_mask = 0x1fffff;
constexpr uint64_t highest_heap_address = 0x3fffffffffff;

// A loader that filled its block from the image's first sector leaves image
// bytes in fields it did not mean to fill; the non-zero sentinel tells.
void clear_stale_data(boot_parameter_block &block)
{
    if (block.stale_data_sentinel == 0)
        return;
    auto *bytes = reinterpret_cast<uint8_t *>(&block);
    for (const block_range &range : stale_data_ranges)
        freestanding::memset(bytes + range.first, 0, range.length);
}

// The headers are read from copies: the first segment usually lands on the
// start of the output, where the headers were. The builder guarantees that
// every segment moves down and that no move overwrites a later source.
void place_segments(uint8_t *output)
{
    elf64_header header;
    freestanding::memcpy(&header, output, sizeof header);
    if (freestanding::mem_differs(header.e_ident, elf_magic, sizeof elf_magic))
        fatal_error("Kernel is not a valid ELF file");

    console_write("Parsing ELF... ");
    int32_t table_size = int32_t(header.e_phnum) * int32_t(sizeof(elf64_program_header));
    auto *segments = static_cast<elf64_program_header *>(heap_alloc(table_size));
    if (!segments)
        fatal_error("Failed to allocate space for phdrs");
    freestanding::memcpy(segments, output + header.e_phoff, uint64_t(table_size));

    // The bytes from p_filesz to p_memsz are the kernel proper's to clear.
    for (uint32_t i = 0; i < header.e_phnum; ++i) {
        const elf64_program_header &segment = segments[i];
        if (segment.p_type == elf_segment_load)
            freestanding::memcpy(output + (segment.p_paddr - MIN_LOAD_ADDRESS), output + segment.p_offset,
                                 segment.p_filesz);
    }
    heap_release(segments);
}

} // namespace

uint64_t decompress_kernel(boot_parameter_block *block, uint8_t *heap, const uint8_t *input, int64_t input_length,
                           uint8_t *output, uint64_t output_length)
{
    block->header.load_flags &= uint8_t(~LOAD_FLAG_BIT1);
    boot_parameter_block_ptr = block;
    clear_stale_data(*block); // before anything reads the command line or the screen
    screen_setup(block->display_info);
    // A command line in the work area is not parsed: its verdict goes to the screen alone.
    freestanding::serial_console_setup(command_line_intact() ? block_command_line_address(*block) : 0);
    console_write("early console in decompress_kernel\n");
    report_handover_verdict();

    heap_start = heap;
    heap_end = heap + EXTRACTION_HEAP_SIZE;
    if (reinterpret_cast<uint64_t>(output) & target_alignment_mask)
        fatal_error("Destination address inappropriately aligned");
    // The heap lies in the copy, above the whole output: it bounds the work area.
    if (reinterpret_cast<uint64_t>(heap) > highest_heap_address)
        fatal_error("Destination address too large");

    console_write("\nDecompressing Tarvo... ");
    inflate_payload(input, input_length, output, output_length);
    place_segments(output);
    console_write("done.\nBooting the kernel.\n");
    return reinterpret_cast<uint64_t>(output);
}
