/*
 * Plays the display and PCI devices that the code under test finds through the fake firmware. A
 * constructor fills a protocol record with the addresses of the fake functions below, add_gop,
 * add_uga or add_pci hangs that record on a new handle, and the caller then calls through it,
 * passing the record as the device. Each fake function reports to fake_firmware::current, so a
 * fake_firmware must be alive during the call. The records hold addresses of the device's own
 * members, so a device must stay where it was built for as long as its handle is in use.
 */
#include "tests/host/uefi/fakes/fake_devices.h"

// One state shared by the whole process: gdt_loads goes on counting until a test assigns a fresh
// value.
fake_machine_state fake_machine;

uint64_t image_copy_size() { return fake_machine.image_copy_size; }

// Loads nothing; it copies the operand, though not the table it points to, and notes whether the
// boot services were gone at that moment, so a test can check the order of the two steps.
void disable_interrupts_and_load_gdt(const gdt_descriptor *descriptor)
{
    fake_machine.gdt_loads++;
    fake_machine.loaded = *descriptor;
    fake_machine.exited_before_load = fake_firmware::current->boot_services_exited;
}

namespace {

uint64_t as_u64(efi_status status) { return static_cast<uint64_t>(status); }

// --- GOP (UEFI 2.10 s12.9) ------------------------------------------------------

FAKE_EFIAPI uint64_t fake_query_mode(fake_gop_device *device, uint32_t mode_number, uint64_t *size_of_info,
                                     efi_graphics_output_mode_information **info)
{
    fake_firmware::current->enter("QueryMode");
    // Noted before the failure check, so a test can see which mode was asked for even when the
    // call fails.
    device->queried_mode = mode_number;
    if (device->query_mode_fails)
        return as_u64(efi_status::device_error);
    *size_of_info = sizeof(device->info);
    *info = &device->info;
    // The answer is the device's one info record, whatever the mode number.
    return as_u64(efi_status::success);
}

// --- UGA ------------------------------------------------------------------------

FAKE_EFIAPI uint64_t fake_get_mode(fake_uga_device *device, uint32_t *width, uint32_t *height, uint32_t *depth,
                                   uint32_t *refresh)
{
    fake_firmware::current->enter("GetMode");
    if (device->get_mode_fails)
        return as_u64(efi_status::device_error);
    *width = device->width;
    *height = device->height;
    *depth = 32;
    *refresh = 60;
    return as_u64(efi_status::success);
}

// --- PCI I/O (UEFI 2.10 s14.4) ---------------------------------------------------

FAKE_EFIAPI uint64_t fake_pci_read(fake_pci_device *device, uint32_t width, uint32_t offset, uint64_t count,
                                   void *buffer)
{
    fake_firmware::current->enter("Pci.Read");
    // A read of another width or count is recorded but still answered with two bytes, so the
    // buffer must have room for them.
    if (width != uint32_t(efi_pci_io_width::uint16) || count != 1)
        fake_firmware::current->violation("Pci.Read other than one u16");
    // Each of the two ID registers can fail by itself, vendor at offset 0 and device at offset 2,
    // so both error paths can be reached.
    if ((offset == 0 && device->vendor_read_fails) || (offset == 2 && device->devid_read_fails))
        return as_u64(efi_status::device_error);
    // Other offsets read as all ones, as PCI configuration space does where no device answers.
    uint16_t value = offset == 0 ? device->vendor : offset == 2 ? device->device : 0xffff;
    memcpy(buffer, &value, sizeof(value));
    return as_u64(efi_status::success);
}

FAKE_EFIAPI uint64_t fake_get_location(fake_pci_device *device, uint64_t *segment, uint64_t *bus,
                                       uint64_t *device_number, uint64_t *function)
{
    fake_firmware::current->enter("GetLocation");
    if (device->get_location_fails)
        return as_u64(efi_status::device_error);
    *segment = device->segment;
    *bus = device->bus;
    *device_number = device->device_number;
    *function = device->function;
    return as_u64(efi_status::success);
}

FAKE_EFIAPI uint64_t fake_attributes(fake_pci_device *device, uint32_t operation, uint64_t, uint64_t *result)
{
    fake_firmware::current->enter("Attributes");
    // A wrong operation goes on record without changing the answer the caller gets.
    if (operation != uint32_t(efi_pci_io_attribute_operation::get))
        fake_firmware::current->violation("Attributes other than Get");
    if (device->attributes_fail)
        return as_u64(efi_status::unsupported);
    *result = 0x300;
    return as_u64(efi_status::success);
}

} // namespace

fake_gop_device::fake_gop_device(uint32_t width, uint32_t height, uint32_t pixel_format, uint64_t frame_buffer)
{
    protocol.query_mode = reinterpret_cast<uint64_t>(&fake_query_mode);
    // Points into this same object, as mode.info does below; a copy of the device would still lead
    // to the original's mode.
    protocol.mode = efi_address(&mode);
    // Valid mode numbers are 0 to 2 and the current one is the last, so code that asks for mode 0
    // without looking shows up in queried_mode.
    mode.max_mode = 3;
    mode.mode = 2;
    mode.info = efi_address(&info);
    mode.size_of_info = sizeof(info);
    mode.frame_buffer_base = frame_buffer;
    mode.frame_buffer_size = 0x12345; // never the source of fb_size
    info.horizontal_resolution = width;
    info.vertical_resolution = height;
    info.pixel_format = pixel_format;
    info.pixels_per_scan_line = width;
}

fake_uga_device::fake_uga_device(uint32_t width, uint32_t height) : width(width), height(height)
{
    protocol.get_mode = reinterpret_cast<uint64_t>(&fake_get_mode);
}

fake_pci_device::fake_pci_device(uint16_t vendor, uint16_t device, uint64_t rom_size) : vendor(vendor), device(device)
{
    protocol.pci.read = reinterpret_cast<uint64_t>(&fake_pci_read);
    protocol.get_location = reinterpret_cast<uint64_t>(&fake_get_location);
    protocol.attributes = reinterpret_cast<uint64_t>(&fake_attributes);
    rom.resize(rom_size);
    // The pattern depends on the IDs, so ROMs of different devices can be told apart unless their
    // ID sums agree in the low byte. With vendor 0x8086 and device 0x10 it starts 0x96, 0x9d.
    for (uint64_t i = 0; i < rom_size; i++)
        rom[i] = uint8_t(i * 7 + vendor + device);
    protocol.rom_size = rom_size;
    // data() of an empty vector need not be null, so a device without a ROM gets an explicit 0.
    protocol.rom_image = rom_size == 0 ? 0 : efi_address(rom.data());
}

efi_handle add_gop(fake_firmware &firmware, fake_gop_device &device, bool console)
{
    efi_handle handle = firmware.new_handle();
    firmware.add_protocol(handle, efi_graphics_output_protocol_guid, &device.protocol);
    // A marker without an interface: looking it up succeeds and yields 0, so callers must go by
    // the status.
    if (console)
        firmware.add_protocol(handle, efi_console_out_device_guid, nullptr);
    return handle;
}

efi_handle add_uga(fake_firmware &firmware, fake_uga_device &device, bool pci)
{
    efi_handle handle = firmware.new_handle();
    firmware.add_protocol(handle, efi_uga_draw_protocol_guid, &device.protocol);
    if (pci) {
        // Static, because the firmware keeps the address after this function returns.
        static efi_pci_io_protocol pci_io{}; // only its presence counts here
        firmware.add_protocol(handle, efi_pci_io_protocol_guid, &pci_io);
    }
    return handle;
}

efi_handle add_pci(fake_firmware &firmware, fake_pci_device &device)
{
    efi_handle handle = firmware.new_handle();
    firmware.add_protocol(handle, efi_pci_io_protocol_guid, &device.protocol);
    return handle;
}
