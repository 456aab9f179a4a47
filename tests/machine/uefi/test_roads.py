#!/usr/bin/env python3
"""Machine tests of the firmware roads, under OVMF (q35, TCG).

The PE road: OVMF starts the boot image as an EFI application, from a FAT
volume as EFI/BOOT/BOOTX64.EFI, from its UEFI shell with a command line
(startup.nsh), or through QEMU's -kernel/-append/-initrd. The handover road:
the project's EFI test loader (handover_loader.cpp) loads the image from the
volume, fills a block of its own and calls efi_handover_entry.

Each case boots once and checks what the test kernel reports: firmware_info,
the memory map against the firmware's own map (read back from guest memory
while the kernel holds), the framebuffer of the GOP device, the command line
and the initrd files, the move of the image, the descriptor table in GDTR,
the PCI option ROM records of a NIC that carries a ROM, and the extraction's
own serial output.

    test_roads.py --list
    test_roads.py CASE --image-dir DIR --handover-loader LOADER.efi
"""

import shutil
import struct
import sys
from dataclasses import dataclass
from pathlib import Path

from harness import layout, qemu
from harness.cases import Failures, case_main, finish
from harness.layout import LAYOUT
from harness.report import parse_report

OVMF_CODE = Path('/usr/share/OVMF/OVMF_CODE_4M.fd')
OVMF_VARS = Path('/usr/share/OVMF/OVMF_VARS_4M.fd')
NIC_ROM = Path('/usr/lib/ipxe/qemu/efi-e1000.rom')
NIC_VENDOR, NIC_DEVICE = 0x8086, 0x100e      # QEMU's e1000
SERIAL_CONSOLE = 'earlyprintk=ttyS0,115200'
HOLD = 'kernel_hold'                          # the kernel halts instead of exiting
BOOT_SECONDS = 120
HALT_SETTLE_SECONDS = 2.0    # after a halting text: nothing more may come

# The handover loader's own record and command line (handover_loader.cpp).
LOADER_RECORD_TYPE = 0x7e
LOADER_RECORD_DATA = b'handover-loader!'
LOADER_COMMAND_LINE = 'earlyprintk=ttyS0,115200 kernel_hold handover_loader'

# Initrd files with contents of their own, placed back to back by the stub.
INITRD_FILES = {
    'first.bin': bytes((i * 7 + 3) & 0xff for i in range(3000)),
    'sub/second.bin': bytes((i * 13 + 1) & 0xff for i in range(5000)),
    'third.bin': b'abc',
}

# GDT of the jump into entry_64bit's body: 32-bit code, data, TSS.
STUB_GDT = bytes(16) + bytes.fromhex('ffff0000009acf00' 'ffff00000092cf00' '0000000000898000') + bytes(8)
STUB_GDT_LIMIT = 0x7ff

EXTRACTION_TEXT = '\r\nDecompressing Tarvo... Parsing ELF... done.\r\nBooting the kernel.\r\n'


@dataclass
class Case:
    road: str                      # removable | shell | qemu_kernel | handover
    nic: bool = False              # an e1000 with its option ROM
    graphics: bool = True          # a VGA device, so that GOP answers
    placement: str = 'elsewhere'   # handover: where the loader puts the pm_part
    image: str = 'demo'            # NAME.img of the image directory
    memory: str = '512M'
    halt_text: str = ''            # the stub's exact failure text, then a halt


CASES = {
    # OVMF's boot manager starts the image from the removable-media path.
    'pe_removable': Case('removable', nic=True),
    # The 14 MB kernel: a move and an extraction of a real kernel's size.
    'pe_removable_large': Case('removable', image='large'),
    # The UEFI shell passes a command line: several initrd files.
    'pe_shell_initrds': Case('shell'),
    # QEMU's own loader with OVMF: -append as load options, -initrd as a file.
    'pe_qemu_kernel': Case('qemu_kernel'),
    # Without a graphics device there is nothing to describe.
    'pe_no_graphics': Case('shell', graphics=False),
    # An EFI loader of the project's own calls efi_handover_entry.
    'handover_moved': Case('handover', nic=True),
    'handover_in_place': Case('handover', placement='preferred'),
    # A small machine: the 14 MB kernel's pm_part at an aligned place that is
    # not preferred_load_address, its work area reserved by the loader. It
    # runs there, where a move would need a second work area.
    'handover_aligned_128M': Case('handover', placement='aligned', image='large', memory='128M'),
    # The loader's initrd inside the work area it reserved: efi_main says so
    # on the firmware console and never leaves the boot services.
    'handover_initrd_in_work_area': Case('handover', placement='aligned_initrd_inside',
                                         halt_text="Initrd lies in the kernel's work area\r\n"
                                                   'efi_main() failed!\r\n'),
}


# --- the firmware's map, converted as the stub must -----------------------------

# Firmware memory type (UEFI 2.10 s7.2) -> address-range type (ACPI).
RANGE_TYPES = [2, 1, 1, 1, 1, 2, 2, 1, 5, 3, 4, 2, 2, 2, 7]


def convert_firmware_map(data, descriptor_size):
    """The (base, length, type) entries that the descriptors in `data` give:
    types above 14 dropped, a descriptor that continues the entry written
    last with the same range type merged into it."""
    entries = []
    for offset in range(0, len(data) - descriptor_size + 1, descriptor_size):
        kind, start = struct.unpack_from('<IxxxxQ', data, offset)
        pages, = struct.unpack_from('<Q', data, offset + 0x18)
        if kind >= len(RANGE_TYPES):
            continue
        range_type = RANGE_TYPES[kind]
        if entries and entries[-1][2] == range_type and entries[-1][0] + entries[-1][1] == start:
            entries[-1] = (entries[-1][0], entries[-1][1] + pages * 4096, range_type)
        else:
            entries.append((start, pages * 4096, range_type))
    return entries


def extra_records(kernel):
    """(address, type, len, first data bytes) of each record the kernel saw."""
    records = []
    for i in range(kernel.number('extra_data_count')):
        address, kind, length, data = kernel[f'extra_data{i}'].split(',')
        records.append((int(address, 0), int(kind, 0), int(length, 0), bytes.fromhex(data)))
    return records


def block_memory_map(kernel, machine):
    """The block's entries, then those of a memory_map_extension record."""
    entries = []
    for i in range(kernel.number('memory_map_count')):
        base, length, kind = (int(v, 0) for v in kernel[f'memory_map{i}'].split(','))
        entries.append((base, length, kind))
    for address, kind, length, _ in extra_records(kernel):
        if kind == LAYOUT['EXTRA_DATA_MEMORY_MAP_EXTENSION']:
            data = machine.pmemsave(address + LAYOUT['EXTRA_DATA_HEADER_SIZE'], length)
            entries += [struct.unpack_from('<QQI', data, o) for o in range(0, length, 20)]
    return entries


# --- the machine -----------------------------------------------------------------

def prepare_volume(case, paths, volume):
    """The FAT volume's files, and QEMU's arguments beyond the standard ones."""
    args = []
    if case.road == 'removable':
        (volume / 'EFI' / 'BOOT').mkdir(parents=True)
        shutil.copy(paths.image, volume / 'EFI' / 'BOOT' / 'BOOTX64.EFI')
    elif case.road == 'shell':
        # No BOOTX64.EFI: OVMF starts its shell, which runs startup.nsh.
        shutil.copy(paths.image, volume / 'boot.efi')
        for name, data in INITRD_FILES.items():
            (volume / name).parent.mkdir(parents=True, exist_ok=True)
            (volume / name).write_bytes(data)
        (volume / 'startup.nsh').write_text(f'fs0:\\boot.efi {shell_command_line()}\r\n')
    elif case.road == 'qemu_kernel':
        initrd = paths.scratch / 'initrd.bin'
        initrd.write_bytes(INITRD_FILES['sub/second.bin'])
        args += ['-kernel', str(paths.image), '-append', f'{SERIAL_CONSOLE} {HOLD}', '-initrd', str(initrd)]
    else:
        (volume / 'EFI' / 'BOOT').mkdir(parents=True)
        shutil.copy(paths.handover_loader, volume / 'EFI' / 'BOOT' / 'BOOTX64.EFI')
        shutil.copy(paths.image, volume / 'BOOTIMG.BIN')
        (volume / 'handover.cfg').write_text(case.placement + '\n')
    return args


def shell_command_line():
    # Leading slashes, backslashes and '/' inside a name all reach the volume.
    return f'{SERIAL_CONSOLE} {HOLD} initrd=\\first.bin initrd=/sub/second.bin initrd=third.bin'


def machine_for(case, paths):
    volume = paths.scratch / 'volume'
    volume.mkdir()
    vars_copy = paths.scratch / 'OVMF_VARS.fd'
    shutil.copy(OVMF_VARS, vars_copy)
    args = ['-machine', 'q35', '-m', case.memory,
            '-drive', f'if=pflash,format=raw,readonly=on,file={OVMF_CODE}',
            '-drive', f'if=pflash,format=raw,file={vars_copy}']
    if case.road != 'qemu_kernel':  # QEMU's -kernel is boot entry 0 itself
        args += ['-drive', f'if=none,id=volume,format=raw,file=fat:rw:{volume}',
                 '-device', 'ide-hd,drive=volume,bootindex=0']
    if case.graphics:
        args += ['-device', 'VGA']
    if case.nic:
        args += ['-device', f'e1000,romfile={NIC_ROM}']
    args += prepare_volume(case, paths, volume)
    return qemu.Machine(args, serial_ports=1, monitor=True)


# --- checks ---------------------------------------------------------------------

def check_firmware_info(failures, kernel, machine):
    failures.equal('fw_loader_signature', struct.pack('<I', kernel.number('fw_loader_signature')), b'KX64')
    failures.true('fw_system_table is set', kernel.number('fw_system_table') != 0)
    descriptor_size = kernel.number('fw_descriptor_size')
    map_size = kernel.number('fw_memory_map_size')
    failures.true(f'fw_descriptor_size {descriptor_size:#x} holds a descriptor', descriptor_size >= 40)
    failures.equal('fw_descriptor_version', kernel.number('fw_descriptor_version'), 1)
    failures.equal('e801_memory_kb', kernel.number('e801_memory_kb'), 0x8000)
    if descriptor_size < 40 or map_size % descriptor_size:
        failures.true(f'fw_memory_map_size {map_size:#x} is whole descriptors', False)
        return
    if machine is None:
        failures.true('memory_map_count', 0 < kernel.number('memory_map_count') <= 128)
        return
    firmware_map = machine.pmemsave(kernel.number('fw_memory_map'), map_size)
    expected = convert_firmware_map(firmware_map, descriptor_size)
    failures.equal('memory_map (the firmware map converted)', block_memory_map(kernel, machine), expected)
    failures.equal('memory_map_count', kernel.number('memory_map_count'), min(len(expected), 128))


def check_display(failures, kernel, graphics):
    text_fields = ('cursor_col', 'cursor_row', 'extended_memory_kb', 'display_page', 'bios_video_mode',
                   'text_cols', 'display_flags', 'ega_info', 'text_rows', 'char_height')
    for name in text_fields:
        failures.equal(name, kernel.number(name), 0)
    if not graphics:
        display = kernel.block()[:64]
        failures.equal('display_info without graphics', display, bytes(64))
        return
    failures.equal('display_type', kernel.number('display_type'), LAYOUT['DISPLAY_TYPE_FIRMWARE_FRAMEBUFFER'])
    width, height = kernel.number('fb_width'), kernel.number('fb_height')
    failures.true(f'a framebuffer mode: {width} x {height}', width >= 640 and height >= 480)
    # QEMU's VGA under OVMF: 32-bit BGR pixels, no padding at the line end.
    failures.equal('fb_depth', kernel.number('fb_depth'), 32)
    failures.equal('fb_line_length', kernel.number('fb_line_length'), width * 4)
    failures.equal('fb_size', kernel.number('fb_size'), width * 4 * height)
    failures.equal('fb_colors', kernel['fb_colors'], '0810080808000818')
    failures.true('fb_base is set', kernel.number('fb_base') != 0)
    failures.equal('fb_pages', kernel.number('fb_pages'), 1)
    failures.equal('fb_capabilities', kernel.number('fb_capabilities'), 1)


def check_gdt(failures, kernel):
    failures.equal('gdtr_limit', kernel.number('gdtr_limit'), STUB_GDT_LIMIT)
    failures.equal('gdt_bytes', kernel.bytes('gdt_bytes'), STUB_GDT + bytes(64 - len(STUB_GDT)))


def check_placement(failures, kernel, case, loader_address):
    """The image runs where entry_32bit_address says, moved there unless the
    loader put it at preferred_load_address."""
    entry = kernel.number('entry_32bit_address')
    preferred = kernel.number('preferred_load_address')
    alignment = kernel.number('load_alignment')
    failures.equal('load_address (T of the image that ran)', kernel.number('load_address'),
                   layout.extraction_target(entry, alignment))
    if case.road == 'handover' and case.placement == 'preferred':
        failures.equal('entry_32bit_address (not moved)', entry, loader_address)
        failures.equal('preferred_load_address (not moved)', preferred, loader_address)
        return
    if case.road == 'handover' and case.placement == 'aligned':
        failures.equal('entry_32bit_address (not moved)', entry, loader_address)
        failures.equal('preferred_load_address (the image\'s own)', preferred, LAYOUT['MIN_LOAD_ADDRESS'])
        failures.true(f'the loader\'s place {loader_address:#x} is aligned and not the preferred one',
                      loader_address is not None and loader_address != preferred and loader_address % alignment == 0)
        return
    failures.true(f'entry_32bit_address {entry:#x}: at the preferred address or aligned to {alignment:#x}',
                  entry == LAYOUT['MIN_LOAD_ADDRESS'] or entry % alignment == 0)
    if case.road == 'handover':
        failures.equal('preferred_load_address (the address before the move)', preferred, loader_address)
    else:
        # The firmware's copy of the file starts on a page; the pm_part 0x3e00 in.
        failures.equal('preferred_load_address (the firmware-placed pm_part) page offset',
                       preferred & 0xfff, ((LAYOUT['SETUP_SECTOR_COUNT'] + 1) * LAYOUT['SECTOR_SIZE']) & 0xfff)
    failures.true('the image was moved', preferred != entry)


def check_command_line_and_files(failures, kernel, machine, case):
    cmdline = kernel.get('cmdline', '')
    if case.road == 'removable':
        failures.equal('cmdline (no load options)', cmdline, '')
        failures.equal('initrd_size', kernel.number('initrd_size'), 0)
        return
    if case.road == 'handover':
        failures.equal('cmdline (the loader\'s)', cmdline, LOADER_COMMAND_LINE)
        failures.equal('initrd_size', kernel.number('initrd_size'), 0)
        return
    if case.road == 'shell':
        failures.equal('cmdline (the shell\'s load options)', cmdline, f'fs0:\\boot.efi {shell_command_line()}')
        expected = b''.join(INITRD_FILES.values())
    else:
        # OVMF names QEMU's -initrd on the command line itself.
        failures.equal('cmdline (-append)', cmdline, f'{SERIAL_CONSOLE} {HOLD} initrd=initrd')
        expected = INITRD_FILES['sub/second.bin']
    address, size = kernel.number('initrd_address'), kernel.number('initrd_size')
    failures.equal('initrd_size', size, len(expected))
    failures.equal('initrd_address page offset', address & 0xfff, 0)
    if size == len(expected) and machine is not None:
        failures.true('the initrd files lie back to back, byte for byte', machine.pmemsave(address, size) == expected)


def check_extra_data(failures, kernel, machine, case):
    records = extra_records(kernel)
    kinds = [kind for _, kind, _, _ in records]
    if case.road == 'handover':
        failures.true('the loader\'s record stays first',
                      records and records[0][1:] == (LOADER_RECORD_TYPE, len(LOADER_RECORD_DATA), LOADER_RECORD_DATA))
        kinds = kinds[1:]
    rom_type = LAYOUT['EXTRA_DATA_PCI_ROM_RECORD']
    extension_type = LAYOUT['EXTRA_DATA_MEMORY_MAP_EXTENSION']
    failures.true(f'records after the loader\'s: option ROMs, then at most one extension: {kinds}',
                  set(kinds) <= {rom_type, extension_type} and kinds.count(extension_type) <= 1
                  and (extension_type not in kinds or kinds[-1] == extension_type))
    roms = [(address, length, data) for address, kind, length, data in records if kind == rom_type]
    nic_roms = []
    for address, length, data in roms:
        vendor, device, _, rom_size = struct.unpack('<HHIQ', data)
        failures.equal(f'pci_rom_record {vendor:04x}:{device:04x} len', length, rom_size + 0x30)
        if (vendor, device) == (NIC_VENDOR, NIC_DEVICE):
            nic_roms.append((address, rom_size))
    if not case.nic:
        failures.equal('option ROM records of a NIC that is not there', nic_roms, [])
        return
    failures.equal('option ROM records of the e1000', len(nic_roms), 1)
    if len(nic_roms) == 1 and machine is not None:
        address, rom_size = nic_roms[0]
        rom = NIC_ROM.read_bytes()
        failures.true(f'rom_size {rom_size:#x} within the ROM file', 0 < rom_size <= len(rom))
        image = machine.pmemsave(address + 0x40, min(rom_size, 0x1000))
        failures.equal('rom_image starts as the ROM file', image, rom[:len(image)])


def check_extraction_output(failures, serial, case):
    if case.road == 'removable':
        return  # no command line: no serial console for the extraction
    failures.true('the extraction reports on the serial console named on the command line',
                  EXTRACTION_TEXT in serial)


def loader_pm_part_address(serial):
    marker = 'handover loader: pm_part at '
    start = serial.find(marker)
    if start < 0:
        return None
    return int(serial[start + len(marker):].split()[0], 16)


def check_halt(failures, machine, case):
    """The stub's text after the loader's call, then nothing: no extraction,
    no kernel, QEMU still running."""
    said = machine.wait_for(case.halt_text, timeout=BOOT_SECONDS)
    failures.true('the stub\'s failure text did not arrive', said)
    failures.equal('QEMU status after the text', machine.wait(HALT_SETTLE_SECONDS), None)
    serial = machine.serial(0)
    after_call = serial[serial.find('handover loader: calling efi_handover_entry\r\n'):]
    failures.equal('serial after the loader\'s call',
                   after_call, 'handover loader: calling efi_handover_entry\r\n' + case.halt_text)


def run_case(name, paths):
    case = CASES[name]
    paths.image = paths.image_dir / f'{case.image}.img'
    with machine_for(case, paths) as machine:
        failures = Failures()
        if case.halt_text:
            check_halt(failures, machine, case)
            return finish(name, failures, machine)
        reached = machine.wait_for('\nresult=', timeout=BOOT_SECONDS) and machine.wait_for('\n', timeout=5)
        serial = machine.serial(0)
        kernel = parse_report(serial)
        if not reached or kernel.get('result') != 'pass':
            failures.true('the test kernel ran and passed', False)
        else:
            # With kernel_hold the kernel halts and guest memory can be read;
            # the removable road has no command line, so its kernel exits.
            memory = machine if case.road != 'removable' else None
            if memory:
                failures.true('the kernel holds the machine (kernel_hold)', machine.running())
            else:
                failures.equal('QEMU exit status', machine.wait(timeout=10), layout.KERNEL_PASS_STATUS)
            check_firmware_info(failures, kernel, memory)
            check_display(failures, kernel, case.graphics)
            check_gdt(failures, kernel)
            check_placement(failures, kernel, case, loader_pm_part_address(serial))
            check_command_line_and_files(failures, kernel, memory, case)
            check_extra_data(failures, kernel, memory, case)
            check_extraction_output(failures, serial, case)
        return finish(name, failures, machine)


if __name__ == '__main__':
    sys.exit(case_main(__doc__, CASES, run_case, 'uefi-roads-', ['--image-dir', '--handover-loader']))
