#include "tools/mkbootimage/image_assembly.h"

#include <array>
#include <cstring>

#include "image/layout_constants.h"
#include "tools/mkbootimage/boot_header_writer.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/image_crc.h"
#include "tools/mkbootimage/pe_format.h"
#include "tools/mkbootimage/pe_headers.h"

namespace mkbootimage {

namespace {

uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::array<uint8_t, SECTOR_SIZE> builder_sector_bytes(const image_values &values)
{
    std::array<uint8_t, SECTOR_SIZE> sector{};
    write_pe_headers(sector, values);
    // A loader that copies this sector into its block without clearing it
    // hands over a non-zero stale_data_sentinel (block byte 0x1ef).
    sector[BLOCK_STALE_DATA_SENTINEL] = 0xff;
    sector[BLOCK_STALE_DATA_SENTINEL + 1] = 0xff;
    return sector;
}

// The boot-sector bytes that the builder owns: e_lfanew, then the PE headers
// and the two 0xff bytes up to boot_header.
bool builder_owns(size_t offset)
{
    return (offset >= pe::dos_lfanew_offset && offset < pe::dos_lfanew_offset + 4) ||
           (offset >= pe_signature_offset && offset < HDR_SETUP_SECTOR_COUNT);
}

} // namespace

std::vector<std::string> check_setup_binary(std::span<const uint8_t> setup)
{
    if (setup.size() != PM_PART_FILE_OFFSET)
        throw build_error("the setup binary is " + std::to_string(setup.size()) + " bytes, not " +
                          hex(PM_PART_FILE_OFFSET));
    if (read_u32(setup, SETUP_END_SIGNATURE_OFFSET) != SETUP_END_SIGNATURE)
        throw build_error("the setup binary has no setup_end_signature " + hex(SETUP_END_SIGNATURE) + " at " +
                          hex(SETUP_END_SIGNATURE_OFFSET));
    // dummy_reloc_block: one PE base-relocation block (PE/COFF s6.6) that
    // relocates nothing: page address, block size 10, one absolute entry.
    const uint8_t reloc_block[10] = {0xea, 0x3d, 0, 0, 0x0a, 0, 0, 0, 0, 0};
    bool reloc_ok = std::memcmp(setup.data() + DUMMY_RELOC_BLOCK_OFFSET, reloc_block, sizeof reloc_block) == 0;
    for (size_t i = DUMMY_RELOC_BLOCK_OFFSET + sizeof reloc_block; i < PM_PART_FILE_OFFSET; ++i)
        reloc_ok = reloc_ok && setup[i] == 0;
    if (!reloc_ok)
        throw build_error("the setup binary has no dummy_reloc_block at " + hex(DUMMY_RELOC_BLOCK_OFFSET));

    std::vector<std::string> warnings;
    if (setup[0] != 'M' || setup[1] != 'Z')
        warnings.push_back("the setup binary does not begin with \"MZ\": firmware will not take the image "
                           "for a PE file");
    return warnings;
}

std::vector<uint8_t> assemble_image(std::span<const uint8_t> setup, std::span<const uint8_t> pm_part,
                                    const image_values &values)
{
    std::vector<uint8_t> file(setup.begin(), setup.end());
    file.insert(file.end(), pm_part.begin(), pm_part.end());
    if (file.size() != values.file_size)
        throw build_error("internal: the image is " + std::to_string(file.size()) + " bytes, not " +
                          std::to_string(values.file_size));

    // The setup's own bytes there may only be zero or what the builder writes.
    auto sector = builder_sector_bytes(values);
    for (size_t offset = 0; offset < HDR_SETUP_SECTOR_COUNT; ++offset) {
        if (!builder_owns(offset))
            continue;
        if (file[offset] != 0 && file[offset] != sector[offset])
            throw build_error("the setup binary's boot sector has data at " + hex(offset) +
                              ", where the PE headers go");
        file[offset] = sector[offset];
    }
    write_boot_header(file, values);
    write_image_crc(file);
    return file;
}

} // namespace mkbootimage
