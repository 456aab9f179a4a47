/*
 * Turns one set of options into an image: a payload_plan is made from a kernel or a raw payload,
 * the pm_part is linked around that payload, and the result is joined with the setup binary. The
 * extract offset must be settled before the link, because the link request carries it, while
 * run_size is known only afterwards, because it needs the linked image extent. The in-place proof
 * needs both and so follows them. Output files are opened first, written together and then
 * committed.
 */
#include "tools/mkbootimage/build_image.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "image/layout_constants.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/file_io.h"
#include "tools/mkbootimage/image_assembly.h"
#include "tools/mkbootimage/in_place.h"
#include "tools/mkbootimage/kernel_check.h"
#include "tools/mkbootimage/linker.h"
#include "tools/mkbootimage/payload.h"
#include "tools/mkbootimage/pm_part_link.h"

namespace mkbootimage {

namespace fs = std::filesystem;

namespace {

void warn(const std::string &text) { std::fprintf(stderr, "mkbootimage: %s\n", text.c_str()); }

// What goes into the pm_part link, from a kernel or from a raw payload.
struct payload_plan {
    std::vector<uint8_t> kernel; // empty for a raw payload
    // Present exactly when the plan comes from a kernel; build_image tests it to decide on the
    // proof and the kernel's memory size.
    std::optional<kernel_facts> facts;
    std::vector<uint8_t> payload;
    uint64_t inflated_size = 0;
    // Signed, and absent for a raw payload, whose lead is not measured.
    std::optional<int64_t> lead;
    uint64_t extract_offset = 0;
};

payload_plan plan_from_kernel(const options &options)
{
    payload_plan plan;
    checking(options.kernel, [&] {
        std::error_code error;
        uint64_t size = fs::file_size(options.kernel, error);
        // Asked before the file is read, so that an oversized kernel is refused without loading
        // it. An error from file_size is passed over here.
        if (!error && size > max_kernel_file_size)
            throw build_error("the kernel is too large: " + std::to_string(size) +
                              " bytes do not fit the 32-bit ISIZE and output room");
    });
    plan.kernel = read_file(options.kernel, "the kernel");
    checking(options.kernel, [&] {
        plan.facts = check_kernel(plan.kernel);
        plan.payload = make_gzip_member(plan.kernel);
        plan.inflated_size = plan.kernel.size();
        plan.lead = measure_output_lead(deflate_data_of(plan.payload), plan.inflated_size);
        // The argument of value_or is evaluated first, so choose_extract_offset runs even when the
        // option overrides its result.
        plan.extract_offset =
            options.extract_offset.value_or(choose_extract_offset(*plan.lead, plan.facts->destination_end));
        // Applies to an offset from the options as well as to a chosen one.
        check_destinations_below_copy(*plan.facts, plan.extract_offset);
    });
    return plan;
}

payload_plan plan_from_raw_payload(const options &options)
{
    warn("testing aid: the payload is taken as given from " + options.raw_payload.string() +
         ": not compressed, not checked, not proven to inflate in place");
    payload_plan plan;
    plan.payload = read_file(options.raw_payload, "the raw payload");
    // The options must carry raw_payload_isize whenever raw_payload is set; it is read here
    // without a test.
    plan.inflated_size = *options.raw_payload_isize;
    // With no measured lead, the default offset is derived from the inflated size alone.
    plan.extract_offset = options.extract_offset.value_or(extract_offset_above_output(plan.inflated_size));
    return plan;
}

// Leaves multiples of 4 KiB as they are, 0 included: 0x12345 becomes 0x13000 and 0x13000 stays.
uint64_t page_round_up(uint64_t value) { return (value + 0xfff) & ~uint64_t{0xfff}; }

// run_size = extract_offset + image_extent, no more than max_run_size, as
// every size is a 32-bit header or PE word. Both terms are compared with the
// limit before they are added, so the sum cannot wrap.
uint64_t run_size_within_32_bits(uint64_t extract_offset, uint64_t image_extent, uint64_t file_size)
{
    // The subtraction is reached only when extract_offset is within the limit, so it cannot wrap.
    // With a limit of 100 and an offset of 70, an extent of 30 passes and 31 is refused.
    if (extract_offset > max_run_size || image_extent > max_run_size - extract_offset)
        throw build_error("the kernel is too large: run_size " + hex(extract_offset + image_extent) +
                          " from T = " + hex(MIN_LOAD_ADDRESS) + " reaches beyond 4 GiB and its 32-bit header words");
    uint64_t run_size = extract_offset + image_extent;
    // Equality is refused too: the memory needed must be strictly larger than the file.
    if (file_size >= run_size)
        throw build_error("internal: run_size " + hex(run_size) + " does not cover the file of " + hex(file_size) +
                          " bytes");
    return run_size;
}

// Writes one key=value line per item, in hexadecimal. Lines whose value is optional are left out
// when there is none, so a reader must look keys up by name and not by position.
std::string layout_text(const payload_plan &plan, const link_request &request, const pm_part_layout &layout,
                        uint64_t run_size, uint64_t file_size)
{
    std::ostringstream text;
    auto line = [&](const char *key, uint64_t value) { text << key << '=' << hex(value) << '\n'; };
    line("file_size", file_size);
    line("pm_part_file_offset", PM_PART_FILE_OFFSET);
    line("pm_part_size", file_size - PM_PART_FILE_OFFSET);
    line("payload_start", layout.payload_start);
    line("payload_size", plan.payload.size());
    line("inflated_size", plan.inflated_size);
    line("extract_offset", plan.extract_offset);
    line("run_size", run_size);
    line("image_extent", layout.image_extent);
    line("zero_data_start", layout.zero_data_start);
    line("zero_data_end", layout.zero_data_end);
    line("boot_stack_top", layout.boot_stack_top);
    line("identity_page_tables", layout.identity_page_tables);
    line("stored_addresses", layout.stored_addresses);
    line("efi_pe_entry", layout.efi_pe_entry);
    line("efi_handover_entry", layout.efi_handover_entry);
    if (layout.image_constants)
        line("image_constants", *layout.image_constants);
    if (layout.extraction_gdt)
        line("extraction_gdt", *layout.extraction_gdt);
    line("kernel_memory_size", request.kernel_memory_size);
    // Written in decimal, unlike the other values, because the lead is signed.
    if (plan.lead)
        text << "output_lead=" << *plan.lead << '\n';
    if (plan.facts)
        line("kernel_destination_end", plan.facts->destination_end);
    return text.str();
}

// The outputs named on the command line, each opened before the build so
// that a path that cannot be written stops it before any work; none
// appears unless every one was written.
struct outputs {
    explicit outputs(const options &options) : image(options.output)
    {
        // "-" stands for standard output, which build_image serves itself at the end, so no file
        // is opened for it.
        if (!options.layout.empty() && options.layout != "-")
            layout.emplace(options.layout);
        if (!options.keep_pm_part_elf.empty())
            pm_part_elf.emplace(options.keep_pm_part_elf);
    }
    output_file image;
    std::optional<output_file> layout;
    std::optional<output_file> pm_part_elf;
};

// Only a view: the string must stay alive and unchanged while the span is in use.
std::span<const uint8_t> bytes_of(const std::string &text)
{
    return std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

} // namespace

build_summary build_image(const options &options)
{
    // An offset from the options is checked before any file is opened or any compression is done.
    if (options.extract_offset)
        check_extract_offset_below_4_gib(*options.extract_offset);
    outputs out(options);
    // Must outlive the link, which is given this directory's path.
    scratch_directory scratch;
    const std::string ld = find_gnu_ld(options.ld, scratch.path());
    auto setup = read_file(options.setup, "the setup binary");
    // The check returns mere warnings, which are printed and do not stop the build; a refusal is
    // thrown instead.
    for (const auto &warning : checking(options.setup, [&] { return check_setup_binary(setup); }))
        warn("warning: " + warning);

    payload_plan plan = options.raw_payload.empty() ? plan_from_kernel(options) : plan_from_raw_payload(options);
    // These two checks cover both kinds of plan, so a raw payload also has to pass them.
    check_extract_offset_aligned(plan.extract_offset);
    check_output_below_payload_end(plan.extract_offset, plan.inflated_size, plan.payload.size());

    // The values are matched to the fields by position, so their order must follow link_request.
    // Without a kernel the memory size is 0.
    link_request request{ld,
                         options.linker_script,
                         options.pm_part,
                         scratch.path(),
                         plan.payload,
                         plan.extract_offset,
                         plan.inflated_size,
                         plan.facts ? page_round_up(plan.facts->memory_end) : 0};
    linked_pm_part pm_part = checking(options.pm_part, [&] { return link_pm_part(request); });

    uint64_t file_size = PM_PART_FILE_OFFSET + pm_part.bytes.size();
    uint64_t run_size = run_size_within_32_bits(plan.extract_offset, pm_part.layout.image_extent, file_size);
    // Proven on the linked bytes, as the payload's end and the run size are fixed only by the
    // link. A raw payload has no kernel to compare with and skips this.
    if (plan.facts)
        prove_in_place({pm_part.bytes, pm_part.layout.payload_end, plan.payload.size(), plan.extract_offset, run_size},
                       plan.kernel, *plan.facts);

    // file_size is below run_size, which was just held to 32 bits, so narrowing these two and the
    // pm_part size loses nothing.
    image_values values{static_cast<uint32_t>(file_size),
                        static_cast<uint32_t>(pm_part.bytes.size()),
                        static_cast<uint32_t>(plan.payload.size()),
                        static_cast<uint32_t>(run_size),
                        static_cast<uint32_t>(pm_part.layout.efi_pe_entry),
                        static_cast<uint32_t>(pm_part.layout.efi_handover_entry)};
    // Its boot sector meets the PE headers only here.
    auto image = checking(options.setup, [&] { return assemble_image(setup, pm_part.bytes, values); });
    const std::string layout =
        options.layout.empty() ? std::string() : layout_text(plan, request, pm_part.layout, run_size, file_size);

    // Every write comes before the first commit, so a write that throws leaves no output
    // committed.
    out.image.write(image);
    if (out.layout)
        out.layout->write(bytes_of(layout));
    if (out.pm_part_elf)
        out.pm_part_elf->write(pm_part.elf);
    out.image.commit();
    if (out.layout)
        out.layout->commit();
    if (out.pm_part_elf)
        out.pm_part_elf->commit();
    // Printed after the commits, so a build that fails earlier puts no layout on standard output.
    if (options.layout == "-")
        std::cout << layout << std::flush;
    return {plan.facts ? std::optional<uint64_t>(plan.kernel.size()) : std::nullopt, plan.payload.size(),
            plan.extract_offset, run_size, image.size()};
}

} // namespace mkbootimage
