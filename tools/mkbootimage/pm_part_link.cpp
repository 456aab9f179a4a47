/*
 * Links the pm_part around one payload with an external linker and turns the resulting ELF into
 * the flat bytes that go into the image. link_pm_part() wraps the payload in an object file, has
 * run_ld() link it, and then checks the result in stages: fixed entry offsets first, then the
 * order of the layout symbols, then the sections as they are copied out. The later stages rely on
 * the earlier ones, since file_bytes() sizes its buffer and bounds its copies by the layout that
 * read_layout() accepted. A failed check throws build_error, so a returned linked_pm_part has
 * passed them all.
 */
#include "tools/mkbootimage/pm_part_link.h"

#include <algorithm>
#include <cstring>

#include "image/layout_constants.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/elf_file.h"
#include "tools/mkbootimage/file_io.h"
#include "tools/mkbootimage/payload_object.h"

namespace mkbootimage {

namespace fs = std::filesystem;

namespace {

// The linker's messages, joined into the one line of the builder's error.
std::string one_line(const std::vector<uint8_t> &text)
{
    std::string joined;
    size_t start = 0;
    std::string all(text.begin(), text.end());
    while (start < all.size()) {
        // find() gives npos for a last line without a newline, and min() turns that into the
        // text's end. Empty lines are dropped: "a\n\nb\n" becomes "a; b".
        size_t end = std::min(all.find('\n', start), all.size());
        if (end > start)
            joined += (joined.empty() ? "" : "; ") + all.substr(start, end - start);
        start = end + 1;
    }
    return joined;
}

// Writes the linked ELF to output. The linker's messages go to ld.log in the work directory and
// are read back only when it fails.
void run_ld(const link_request &request, const fs::path &payload_object, const fs::path &output)
{
    // "-z text" makes the linker refuse relocations that would have to patch read-only sections at
    // load time. The three --defsym values become symbols that the linker script and the objects
    // can use, which is why the link is repeated for each kernel.
    std::vector<std::string> arguments = {request.ld,
                                          "-pie",
                                          "--no-dynamic-linker",
                                          "-z",
                                          "text",
                                          "-z",
                                          "norelro",
                                          "-z",
                                          "noexecstack",
                                          "--gc-sections",
                                          "--no-warn-rwx-segments",
                                          "-T",
                                          request.linker_script.string(),
                                          "--defsym",
                                          "extract_offset=" + hex(request.extract_offset),
                                          "--defsym",
                                          "kernel_inflated_size=" + hex(request.inflated_size),
                                          "--defsym",
                                          "kernel_memory_size=" + hex(request.kernel_memory_size),
                                          "-o",
                                          output.string(),
                                          request.pm_part_object.string(),
                                          payload_object.string()};
    fs::path log = request.work_directory / "ld.log";
    int status = run_program(arguments, log);
    if (status != 0) {
        throw build_error("linking the pm_part failed (" + request.ld + " exit status " + std::to_string(status) +
                          "): " + one_line(read_file(log, "the linker's log")));
    }
}

// Looks up a symbol the build cannot do without. The test is for presence, not for a nonzero
// value, so a symbol at offset 0 is accepted.
uint64_t required_symbol(const elf_file &file, const char *name)
{
    auto value = file.symbol(name);
    if (!value)
        throw build_error("the linked pm_part defines no " + std::string(name));
    return *value;
}

// Offsets that boot loaders, firmware and the PE headers rely on.
void check_fixed_points(const elf_file &file)
{
    struct fixed_point {
        const char *name;
        uint64_t offset;
    };
    // These offsets are known outside the link, so a change in the code that shifts one of them
    // has to stop the build here.
    static constexpr fixed_point fixed_points[] = {
        {"entry_32bit", PM_ENTRY_32BIT},
        {"entry_64bit", PM_ENTRY_64BIT},
        {"efi_pe_entry", PM_EFI_PE_ENTRY},
        {"entry_64bit_body", PM_ENTRY_64BIT_BODY},
        {"efi_handover_entry", PM_EFI_HANDOVER_ENTRY},
        {"payload_start", PM_PAYLOAD_START},
    };
    for (const auto &point : fixed_points) {
        uint64_t value = required_symbol(file, point.name);
        if (value != point.offset)
            throw build_error("the linked pm_part has " + std::string(point.name) + " at " + hex(value) +
                              ", not at its fixed offset " + hex(point.offset));
    }
}

// Collects the layout symbols and checks the order that file_bytes() and link_pm_part() count on.
pm_part_layout read_layout(const elf_file &file)
{
    pm_part_layout layout{};
    layout.payload_start = required_symbol(file, "payload_start");
    layout.payload_end = required_symbol(file, "payload_end");
    layout.file_end = required_symbol(file, "image_file_end");
    layout.zero_data_start = required_symbol(file, "zero_data_start");
    layout.zero_data_end = required_symbol(file, "zero_data_end");
    layout.boot_stack_top = required_symbol(file, "boot_stack_top");
    layout.identity_page_tables = required_symbol(file, "identity_page_tables");
    layout.image_extent = required_symbol(file, "image_extent");
    layout.stored_addresses = required_symbol(file, "stored_addresses");
    layout.efi_pe_entry = required_symbol(file, "efi_pe_entry");
    layout.efi_handover_entry = required_symbol(file, "efi_handover_entry");
    // These two may be absent: they are stored as empty optionals and do not fail the link.
    layout.image_constants = file.symbol("image_constants");
    layout.extraction_gdt = file.symbol("extraction_gdt");

    // FileAlignment 0x20 and the .text section's raw size depend on this.
    if (layout.file_end % 0x20 != 0 || layout.file_end < layout.payload_end + 4)
        throw build_error("the linked pm_part's image_file_end " + hex(layout.file_end) +
                          " is not a multiple of 0x20 after the payload");
    // Required order: file_end, zero_data_start, zero_data_end, identity_page_tables. Gaps between
    // them are allowed, but the page tables must end exactly at image_extent.
    if (layout.zero_data_start < layout.file_end || layout.zero_data_end < layout.zero_data_start ||
        layout.identity_page_tables < layout.zero_data_end ||
        layout.identity_page_tables + PAGE_TABLE_BYTES != layout.image_extent)
        throw build_error("the linked pm_part's zero-initialised data and page tables are out of order");
    return layout;
}

// The file's pm_part: every section with contents, placed at its address.
std::vector<uint8_t> file_bytes(const elf_file &file, const pm_part_layout &layout)
{
    // Zero-filled, so padding between sections and the last 4 bytes read as zero unless a section
    // covers them.
    std::vector<uint8_t> bytes(layout.file_end, 0);
    for (const auto &section : file.section_headers()) {
        // Sections without the alloc flag, such as symbol tables, take no memory at run time and
        // have no place in the image.
        if (!(section.flags & elf::section_flag_alloc))
            continue;
        std::string name = file.section_name(section);
        // What runs while the payload inflates in place must lie after it.
        if (name != ".head" && name != ".payload" && section.size != 0 && section.addr < layout.payload_end)
            throw build_error("the linked pm_part's section " + name + " lies before the end of the payload");
        // Skipped only after the position check above, so zero-initialised sections must lie
        // behind the payload as well, although they add no bytes.
        if (section.type == elf::section_nobits || section.size == 0)
            continue;
        // The address is tested first so that the subtraction cannot wrap, and no sum is formed
        // that could overflow. With file_end 0x100, a section at 0xf0 of size 0x20 fails because
        // 0x20 > 0x10.
        if (section.addr > layout.file_end || section.size > layout.file_end - section.addr)
            throw build_error("the linked pm_part's section " + name + " has contents beyond image_file_end");
        std::memcpy(bytes.data() + section.addr, file.bytes().data() + section.offset, section.size);
    }
    // read_layout() made sure that file_end is at least 4 past the payload, so end() - 4 stays
    // inside the buffer.
    if (std::any_of(bytes.end() - 4, bytes.end(), [](uint8_t byte) { return byte != 0; }))
        throw build_error("the linked pm_part has data in the place of image_crc");
    return bytes;
}

} // namespace

// The intermediate files have fixed names in the work directory and are left there, so links that
// run at the same time need separate directories.
linked_pm_part link_pm_part(const link_request &request)
{
    fs::path payload_object = request.work_directory / "payload.o";
    fs::path linked = request.work_directory / "pm_part.elf";
    write_file(payload_object, make_payload_object(request.payload));
    run_ld(request, payload_object, linked);

    auto elf_bytes = read_file(linked, "the linked pm_part");
    elf_file file(elf_bytes, "the linked pm_part");
    check_fixed_points(file);
    // The layout has to be read before the bytes, because file_bytes() takes its limits from it.
    linked_pm_part result{{}, read_layout(file), {}};
    result.bytes = file_bytes(file, result.layout);

    const auto &layout = result.layout;
    // The sizes are compared first: only when they agree does std::equal stay within result.bytes,
    // which reaches at least 4 bytes past payload_end.
    if (layout.payload_end - layout.payload_start != request.payload.size() ||
        !std::equal(request.payload.begin(), request.payload.end(), result.bytes.begin() + layout.payload_start))
        throw build_error("the linked pm_part does not hold the payload at payload_start");
    // Moved last, after the final use of file, which was constructed from elf_bytes.
    result.elf = std::move(elf_bytes);
    return result;
}

} // namespace mkbootimage
