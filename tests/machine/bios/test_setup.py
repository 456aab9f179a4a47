#!/usr/bin/env python3
"""Machine tests of the BIOS road: SeaBIOS with QEMU's own loader for this
header format (-kernel IMAGE -append CMDLINE) enters the real-mode setup,
which fills the block and enters the extraction in protected mode.

Each case boots once and checks what the machine shows: the memory facts
against the firmware's own E820 log, the command line, the serial console
with the setup's and the extraction's texts, the CPU verdicts on processors
that cannot run the kernel, the boot sector stub on a raw disk, a setup
whose end signature is missing, and an initrd in, below and above the 14 MB
kernel's work area on small machines. Some cases enter the setup in a state
that QEMU's loader does not make (entry_state.py).

    test_setup.py --list
    test_setup.py CASE --image-dir DIR
"""

import random
import re
import sys
import time
import zlib
from dataclasses import dataclass

from entry_state import machine_with_entry
from harness import layout, screen
from harness.cases import Failures, case_main, finish
from harness.layout import LAYOUT
from harness.report import parse_report

COM1 = 'earlyprintk=serial,ttyS0,115200'
SETUP_DEBUG_LINE = 'early console in setup code\n'
EXTRACTION_FIRST_LINE = 'early console in decompress_kernel\n'
KERNEL_GREETING = '\nHello from Tarvo'
UNFIT_CPU_LINE = 'Unable to boot - please use a kernel appropriate for your CPU.\n'
FEATURES_LINE = 'This kernel requires the following features not present on the CPU:\n'
STUB_LINES = ('Use a boot loader.', 'Remove disk and press any key to reboot...')
NO_SIGNATURE_TEXT = 'No setup signature found...'
INITRD_IN_WORK_AREA_LINE = "Initrd lies in the kernel's work area, unable to boot...\n"
INITRD_SIZE = 1 << 20

BOOT_SECONDS = 90
HALT_SETTLE_SECONDS = 2.0   # after a halting message: nothing more may come
SCREEN_SECONDS = 30

# QEMU's loader puts the setup segment at 0x1000 and the command line at
# 0x20000, and calls itself loader type 0xb0.
QEMU_SETUP_SEGMENT = 0x1000
QEMU_COMMAND_LINE = 0x20000
QEMU_LOADER_TYPE = 0xb0
E820_USABLE = 1
E88_LIMIT_KB = 0xfc00       # Ralf Brown INT 15/AH=88: at most 63 MiB above 1 MiB
GSIC_SIGNATURE = 0x47534943
# SeaBIOS has no "GSIC" service: it answers AH = 0x86 (unsupported) and
# leaves the other registers as the setup gave them.
SEABIOS_GSIC_RESULT = (0x00008680, 0, 0, GSIC_SIGNATURE)

# Header words that QEMU's loader fills in the setup segment (and so differ
# from the image in the block's copy), and video_mode, which the video step
# writes back. Every other byte of the copy equals the image's.
LOADER_FILLED_HEADER_WORDS = (('HDR_VIDEO_MODE', 2), ('HDR_LOADER_TYPE', 1), ('HDR_LOAD_FLAGS', 1),
                              ('HDR_INITRD_ADDRESS', 4), ('HDR_INITRD_SIZE', 4), ('HDR_HEAP_END_OFFSET', 2),
                              ('HDR_COMMAND_LINE_ADDRESS', 4), ('HDR_EXTRA_DATA_LIST', 8))


def serial_text(text):
    """What the image's serial console sends for `text`."""
    return text.replace('\n', '\r\n')


@dataclass
class Case:
    cmdline: str = COM1 + ' debug'
    memory: str = '256M'
    cpu: str = ''
    expect: str = 'boot'         # boot | halt | stub | no_signature
    console: int = 0             # serial port of the setup's and extraction's texts
    debug_line: bool = True      # the setup's "debug" line
    halt_text: str = ''          # the setup's exact text before its halt
    image: str = 'demo'          # NAME.img of the image directory
    initrd: str = ''             # '' | below | above | inside: where it lies against the work area
    initrd_limit: int = 0        # initrd_address_limit written into the image, so QEMU places it below
    entry: object = None         # changes the setup's entry state (an EntryStop)
    loader_words: tuple = ()     # more header words the entry state fills


def cpu_level_text(name):
    return f'This kernel requires an x86-64 CPU, but only detected an {name} CPU.\n' + UNFIT_CPU_LINE


CASES = {
    # Memory facts for several sizes, below and above 4 GiB.
    'memory_64M': Case(memory='64M'),
    'memory_256M': Case(),
    'memory_5G': Case(memory='5G', cmdline=COM1, debug_line=False),
    # The serial console named by "console", and no "debug".
    'console_uart_io': Case(cmdline='console=uart,io,0x2f8,115200 debug', console=1),
    'console_uart8250_no_debug': Case(cmdline='quiet console=uart8250,io,0x3f8,115200', debug_line=False),
    # Processors that cannot run the kernel: the setup's verdict, then a halt.
    'cpu_qemu32': Case(cpu='qemu32', expect='halt', halt_text=cpu_level_text('i686')),
    'cpu_pentium': Case(cpu='pentium', expect='halt', halt_text=cpu_level_text('i586')),
    'cpu_486': Case(cpu='486', expect='halt', halt_text=cpu_level_text('i486')),
    'cpu_no_sse2': Case(cpu='qemu64,sse2=off', expect='halt', halt_text=FEATURES_LINE + 'sse2 \n' + UNFIT_CPU_LINE),
    'cpu_no_sse_sse2_fxsr': Case(cpu='Opteron_G1,sse=off,sse2=off,fxsr=off', expect='halt',
                                 halt_text=FEATURES_LINE + 'fxsr sse sse2 \n' + UNFIT_CPU_LINE),
    # The image as a raw disk: the boot sector stub speaks.
    'raw_disk_stub': Case(expect='stub'),
    # A setup_part loaded short: no signature.
    'setup_signature_missing': Case(expect='no_signature'),
    # The 14 MB kernel's work area [T, T + run_size) on small machines.
    # QEMU puts the initrd at the top of memory: at 32 MiB that is inside the
    # area, which the self-copy and the inflation would overwrite.
    'initrd_in_work_area_32M': Case(memory='32M', image='large', initrd='inside', expect='halt',
                                    halt_text=INITRD_IN_WORK_AREA_LINE),
    # At 64 MiB it lies above the area; with a lower initrd_address_limit
    # QEMU puts it just below T. Both boot with the initrd intact.
    'initrd_above_work_area_64M': Case(memory='64M', image='large', initrd='above'),
    'initrd_below_work_area_64M': Case(memory='64M', image='large', initrd='below',
                                       initrd_limit=LAYOUT['MIN_LOAD_ADDRESS'] - 1),
    # A loader's real_mode_switch_hook that returns with DF set and junk in
    # the high half of ESP: the setup goes on as after any hook.
    'switch_hook_df_esp': Case(entry=lambda entry: install_switch_hook(entry, SLOPPY_SWITCH_HOOK),
                               loader_words=(('HDR_REAL_MODE_SWITCH_HOOK', 4),)),
}

# Real-mode code: cli; NMI off (port 0x70); std; or $0x10000, %esp; lret.
SLOPPY_SWITCH_HOOK = bytes.fromhex('fa b0 80 e6 70 fd 66 81 cc 00 00 01 00 cb')
SWITCH_HOOK_LINEAR = 0x7e00


def install_switch_hook(entry, code):
    """The hook's code in free low memory, and the header word pointing to it."""
    entry.write_memory(SWITCH_HOOK_LINEAR, code)
    far_pointer = (SWITCH_HOOK_LINEAR & 0xf) | (SWITCH_HOOK_LINEAR >> 4) << 16
    entry.write_memory(QEMU_SETUP_SEGMENT * 16 + LAYOUT['HDR_REAL_MODE_SWITCH_HOOK'], far_pointer.to_bytes(4, 'little'))


def firmware_log_args(path):
    return ['-chardev', f'file,id=firmware_log,path={path}',
            '-device', 'isa-debugcon,iobase=0x402,chardev=firmware_log']


def firmware_e820_map(log_text):
    """The last E820 map SeaBIOS logged: [(base, length, type)]."""
    maps = re.findall(r'e820 map has \d+ items:\n((?:\s+\d+: [0-9a-f]+ - [0-9a-f]+ = \d+.*\n)*)', log_text)
    if not maps:
        return None
    entries = []
    for start, end, kind in re.findall(r'\d+: ([0-9a-f]+) - ([0-9a-f]+) = (\d+)', maps[-1]):
        entries.append((int(start, 16), int(end, 16) - int(start, 16), int(kind)))
    return entries


def kernel_memory_map(report):
    entries = []
    for index in range(report.number('memory_map_count')):
        base, length, kind = (int(value, 0) for value in report[f'memory_map{index}'].split(','))
        entries.append((base, length, kind))
    return entries


def expected_e801_kb(e820):
    """KiB of the usable range that starts at 1 MiB, up to 4 GiB: what the
    firmware's E801h reports when its E820h map is the one given."""
    for base, length, kind in e820:
        if base == 0x100000 and kind == E820_USABLE:
            return (min(base + length, 1 << 32) - base) // 1024
    return 0


def block_zero_ranges(memory_map_count):
    """The block bytes that stay 0 on the BIOS road up to the kernel proper:
    the bytes no stage gives a meaning to, the framebuffer form of
    display_info, the split high halves, firmware_info and the memory_map
    slots at or above the count. entry_stack_scratch
    (0x1e4-0x1e7) holds entry_32bit's return address and is left out."""
    slots_end = LAYOUT['BLOCK_MEMORY_MAP'] + LAYOUT['MEMORY_MAP_CAPACITY'] * LAYOUT['MEMORY_MAP_ENTRY_SIZE']
    first_free_slot = LAYOUT['BLOCK_MEMORY_MAP'] + memory_map_count * LAYOUT['MEMORY_MAP_ENTRY_SIZE']
    return [(0x009, 0x00a), (0x00c, 0x00e), (0x012, 0x060), (0x070, 0x0a0), (0x0b0, 0x1e0), (0x1e9, 0x1eb),
            (0x1ec, 0x1f1), (LAYOUT['HDR_END'], LAYOUT['BLOCK_MEMORY_MAP']), (first_free_slot, slots_end),
            (slots_end, LAYOUT['BLOCK_SIZE'])]


def check_block_bytes(failures, block, image_bytes, loader_words=()):
    """The bytes of the block that the setup alone decides: the BIOS facts
    beyond the memory map, the header copy (but for the words the loader
    filled, and `loader_words`), and zero everywhere else."""
    u32 = lambda offset: int.from_bytes(block[offset:offset + 4], 'little')
    count = block[LAYOUT['BLOCK_MEMORY_MAP_COUNT']]
    for start, end in block_zero_ranges(min(count, LAYOUT['MEMORY_MAP_CAPACITY'])):
        stray = [hex(offset) for offset in range(start, end) if block[offset]]
        failures.true(f'block bytes {start:#x}-{end - 1:#x} not zero: {stray[:8]}', not stray)

    # INT 15h C0h: the table's length word n, then min(n, 16) bytes in all.
    table = LAYOUT['BLOCK_BIOS_CONFIG_TABLE']
    length = int.from_bytes(block[table:table + 2], 'little')
    failures.true('bios_config_table: SeaBIOS answers C0h with a table', length != 0)
    tail = block[table + min(length, 16):table + 16]
    failures.true(f'bios_config_table beyond its {length} bytes not zero: {tail.hex()}', not any(tail))

    gsic = LAYOUT['BLOCK_GSIC_QUERY_RESULT']
    failures.equal('gsic_query_result (EAX, EBX, ECX, EDX)',
                   tuple(u32(gsic + 4 * i) for i in range(4)), SEABIOS_GSIC_RESULT)

    loader_filled = set()
    for name, size in LOADER_FILLED_HEADER_WORDS + tuple(loader_words):
        loader_filled.update(range(LAYOUT[name], LAYOUT[name] + size))
    differing = [hex(offset) for offset in range(LAYOUT['HDR_SETUP_SECTOR_COUNT'], LAYOUT['HDR_END'])
                 if offset not in loader_filled and block[offset] != image_bytes[offset]]
    failures.true(f'the block\'s boot_header copy differs from the image at {differing}', not differing)


# --- the cases ------------------------------------------------------------------

def check_boot(failures, machine, case, firmware_log, image):
    status = machine.wait(BOOT_SECONDS)
    failures.equal('QEMU exit status', status, layout.KERNEL_PASS_STATUS)
    report = parse_report(machine.serial(0))
    failures.true('the kernel did not greet', KERNEL_GREETING in machine.serial(0))

    console = machine.serial(case.console)
    debug = serial_text(SETUP_DEBUG_LINE)
    if case.debug_line:
        failures.true(f'serial {case.console} does not open with the setup debug line then the extraction\'s',
                      console.startswith(debug + serial_text(EXTRACTION_FIRST_LINE)))
    else:
        failures.true('the setup debug line came without "debug"', debug not in console)
        failures.true(f'serial {case.console} does not open with the extraction\'s first line',
                      console.startswith(serial_text(EXTRACTION_FIRST_LINE)))

    try:
        failures.equal('cmdline', report['cmdline'], case.cmdline)
        failures.equal('cmdline_address', report.number('cmdline_address'), QEMU_COMMAND_LINE)
        failures.equal('loader_type', report.number('loader_type'), QEMU_LOADER_TYPE)
        failures.equal('block_address', report.number('block_address'),
                       QEMU_SETUP_SEGMENT * 16 + LAYOUT['SETUP_BLOCK_OFFSET'])
        e820 = firmware_e820_map(firmware_log.read_text(errors='replace'))
        failures.true('SeaBIOS logged no E820 map', e820)
        if e820:
            failures.equal('memory_map', kernel_memory_map(report), e820)
            e801 = expected_e801_kb(e820)
            failures.equal('e801_memory_kb', report.number('e801_memory_kb'), e801)
            failures.equal('extended_memory_kb', report.number('extended_memory_kb'), min(e801, E88_LIMIT_KB))
        check_block_bytes(failures, report.block(), image.read_bytes(), case.loader_words)
        if case.initrd:
            check_initrd(failures, report, case, image.read_bytes())
    except KeyError as missing:
        failures.items.append(f'the kernel report lacks {missing}')


def check_halt(failures, machine, case):
    """The setup's exact text on the serial console, then a halt: QEMU still
    runs and nothing more arrives (no extraction, no kernel)."""
    expected = serial_text(SETUP_DEBUG_LINE + case.halt_text)
    failures.true('the setup\'s verdict did not arrive', machine.wait_for(expected, timeout=BOOT_SECONDS))
    failures.equal('QEMU status after the verdict', machine.wait(HALT_SETTLE_SECONDS), None)
    failures.equal('serial 0', machine.serial(0), expected)
    if machine.monitor_path:
        failures.true('the screen does not show the verdict', wait_for_screen(machine, case.halt_text.rstrip('\n')))


def initrd_data():
    return random.Random(11).randbytes(INITRD_SIZE)


def check_initrd(failures, report, case, image):
    """The initrd where the case says against the work area, and intact."""
    address, size = report.number('initrd_address'), report.number('initrd_size')
    failures.equal('initrd_size', size, INITRD_SIZE)
    target = layout.extraction_target(layout.header_word(image, 'entry_32bit_address'),
                                      layout.header_word(image, 'load_alignment'))
    area_end = target + layout.header_word(image, 'run_size')
    if case.initrd == 'below':
        failures.true(f'initrd {address:#x}+{size:#x} ends at or below T {target:#x}', address + size <= target)
    else:
        failures.true(f'initrd {address:#x} at or above the work area\'s end {area_end:#x}', address >= area_end)
    failures.equal('initrd_crc32 (the initrd intact)', report.number('initrd_crc32'), zlib.crc32(initrd_data()))


def screen_text(machine):
    return '\n'.join(screen.read_text_screen(machine))


def shown_screen(machine):
    """The text screen for a failure message, while the monitor can read it."""
    if machine.monitor_path and machine.running():
        return '--- screen ---\n' + screen_text(machine)
    return None


def wait_for_screen(machine, text, timeout=SCREEN_SECONDS):
    deadline = time.monotonic() + timeout
    while machine.running() and time.monotonic() < deadline:
        if text in screen_text(machine):
            return True
        time.sleep(0.5)
    return machine.running() and text in screen_text(machine)


def check_stub(failures, machine, firmware_log):
    for line in STUB_LINES:
        failures.true(f'the screen does not show {line!r}', wait_for_screen(machine, line))
    boots = lambda: firmware_log.read_text(errors='replace').count('Booting from Hard Disk')
    failures.equal('boots from the disk before a key', boots(), 1)
    # A key: INT 19h, and the BIOS looks for a boot device again.
    machine.sendkey('ret')
    deadline = time.monotonic() + SCREEN_SECONDS
    while boots() < 2 and time.monotonic() < deadline:
        time.sleep(0.2)
    failures.equal('boots from the disk after a key', boots(), 2)
    failures.equal('serial 0', machine.serial(0), '')


def check_no_signature(failures, machine):
    failures.true('the screen does not show the no-signature message', wait_for_screen(machine, NO_SIGNATURE_TEXT))
    failures.equal('QEMU status after the message', machine.wait(HALT_SETTLE_SECONDS), None)
    failures.equal('serial 0 (the serial console does not exist yet)', machine.serial(0), '')


def raw_disk(image, scratch):
    """The image padded to 1 MiB, as a disk q35 and i440fx both boot."""
    disk = scratch / 'disk.img'
    data = image.read_bytes()
    disk.write_bytes(data + bytes((1 << 20) - len(data) % (1 << 20)))
    return disk


def image_without_signature(image, scratch):
    data = bytearray(image.read_bytes())
    offset = LAYOUT['SETUP_END_SIGNATURE_OFFSET']
    assert data[offset:offset + 4] == LAYOUT['SETUP_END_SIGNATURE'].to_bytes(4, 'little')
    data[offset:offset + 4] = bytes(4)
    patched = scratch / 'no_signature.img'
    patched.write_bytes(bytes(data))
    return patched


def image_with_initrd_limit(image, limit, scratch):
    """A copy of the image whose initrd_address_limit QEMU's loader obeys:
    it ignores the limit while the image says its files may lie anywhere."""
    data = bytearray(image.read_bytes())
    offset = LAYOUT['HDR_INITRD_ADDRESS_LIMIT']
    data[offset:offset + 4] = limit.to_bytes(4, 'little')
    data[LAYOUT['HDR_EXTENDED_LOAD_FLAGS']] &= ~LAYOUT['EXT_LOAD_FLAG_FILES_ANY_ADDRESS'] & 0xff
    patched = scratch / 'initrd_limit.img'
    patched.write_bytes(bytes(data))
    return patched


def run_case(name, paths):
    case = CASES[name]
    image = paths.image_dir / f'{case.image}.img'
    if case.initrd_limit:
        image = image_with_initrd_limit(image, case.initrd_limit, paths.scratch)
    firmware_log = paths.scratch / 'seabios.log'
    args = ['-m', case.memory, '-vga', 'std'] + firmware_log_args(firmware_log)
    if case.cpu:
        args += ['-cpu', case.cpu]
    if case.expect == 'stub':
        args += ['-drive', f'format=raw,file={raw_disk(image, paths.scratch)}']
    else:
        if case.expect == 'no_signature':
            image = image_without_signature(image, paths.scratch)
        args += ['-kernel', str(image), '-append', case.cmdline]
        if case.initrd:
            initrd = paths.scratch / 'initrd.bin'
            initrd.write_bytes(initrd_data())
            args += ['-initrd', str(initrd)]

    monitor = case.expect in ('stub', 'no_signature') or case.initrd == 'inside'
    with machine_with_entry(args, case.entry, monitor=monitor) as machine:
        failures = Failures()
        if case.expect == 'boot':
            check_boot(failures, machine, case, firmware_log, image)
        elif case.expect == 'halt':
            check_halt(failures, machine, case)
        elif case.expect == 'stub':
            check_stub(failures, machine, firmware_log)
        else:
            check_no_signature(failures, machine)
        return finish(name, failures, machine, show=lambda: shown_screen(machine))


if __name__ == '__main__':
    sys.exit(case_main(__doc__, CASES, run_case, 'bios-road-', ['--image-dir']))
