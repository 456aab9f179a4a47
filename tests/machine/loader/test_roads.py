#!/usr/bin/env python3
"""Machine tests of the 32-bit and 64-bit loader roads.

The test loader (loader/) starts under QEMU as a Multiboot program with a
boot image as its module, places the pm_part at L, builds the block and
enters entry_32bit or entry_64bit. Each case boots once and checks what the
machine shows: the extraction's texts on the serial console the command line
names, the hand-off state and the block as the test kernel reports them, its
segments, the text screen, the fatal messages of broken images, the silent
halt of a processor without long mode.

    test_roads.py --list
    test_roads.py CASE --loader loader.elf --image-dir DIR --kernel-dir DIR
"""

import re
import sys
import time
from dataclasses import dataclass

from harness import layout, qemu, screen
from harness.cases import Failures, case_main, finish
from harness.layout import CPU, LAYOUT
from harness.report import parse_report

PROGRESS = ('early console in decompress_kernel\n', '\nDecompressing Tarvo... ',
            'Parsing ELF... ', 'done.\nBooting the kernel.\n')
KERNEL_GREETING = '\nHello from Tarvo'
COM1 = 'earlyprintk=serial,ttyS0,115200'
COM2 = 'earlyprintk=serial,ttyS1,115200'

EXTRA_RECORD_TYPE = 0x7e    # the test loader's record (extra_record=1)
EXTRA_RECORD_TEXT = b'loader extra record\0'
INITRD = bytes(range(256)) * 16

BOOT_SECONDS = 60
HALT_SETTLE_SECONDS = 1.0   # after a fatal message: nothing more may come
SILENT_SECONDS = 4.0        # a silent halt: still running, nothing said

# Processor state bits that only the processor sets or that the stages never
# name (Intel SDM vol3 2.3, 2.5, vol4 2.2.1); the ones the stages set come from
# arch/x86/control_registers.h.
RFLAGS_IF, RFLAGS_DF = 0x200, 0x400
CR0_ET = 0x10               # hardwired to 1: reads back set whatever was written
EFER_LMA = 0x400            # long mode active: the processor's own report
ENTRY_32BIT_CR0 = CPU['CR0_PG'] | CPU['CR0_PE']   # what entry_32bit leaves in CR0


def serial_text(text):
    """What the image's serial console sends for `text`."""
    return text.replace('\n', '\r\n')


def fatal_text(message, early=False):
    """The serial text of a fatal error after "Decompressing": a broken
    payload, found while inflating it or at its ELF check; or, early, right
    after the console opened."""
    before = PROGRESS[0] if early else PROGRESS[0] + PROGRESS[1]
    return serial_text(before + '\n\n' + message + '\n\n -- System halted')


@dataclass
class Case:
    loader_args: str = ''
    image: str = 'demo'
    kernel: str = 'demo'         # the kernel inside, for its segment count
    cmdline: object = COM1       # None: no command line at all
    console: object = 0          # serial port with the extraction's texts, None: none
    target: object = None        # T the case states; always also computed from L
    expect: str = 'boot'         # boot | fatal | silent
    message: str = ''            # the fatal message
    early: bool = False          # ... printed right after the console's first line
    cpu: str = ''
    memory: str = '256M'
    screen: bool = False         # a VGA text screen, read back after the boot
    initrd: bool = False         # a second module, which becomes the initrd
    stale: bool = False          # the loader's block has a stale-data sentinel


FATAL = dict(expect='fatal', kernel=None)

CASES = {
    # Both roads reach the kernel, the small one and the 14 MB one.
    'road32_demo': Case('road=32'),
    'road64_demo': Case('road=64 load_flags=0x83'),  # arrives as 0x81: the block check
    'road32_large': Case('road=32', image='large', kernel='large'),
    'road64_large': Case('road=64 L=0x1000001', image='large', kernel='large', target=0x2000000),
    # The serial console named by the command line, or none.
    'console_ttyS1': Case('road=32', cmdline=COM2, console=1),
    'console_uart8250_io': Case('road=64', cmdline='console=uart8250,io,0x2f8,115200', console=1),
    'console_none': Case('road=32', cmdline='quiet', console=None),
    'no_command_line': Case('road=64', cmdline=None, console=None),
    # Where L and load_alignment put T.
    'road32_L_1000000': Case('road=32 L=0x1000000', target=0x1000000),
    'road32_L_1000001': Case('road=32 L=0x1000001', target=0x2000000),
    'road32_align_200000': Case('road=32 L=0x300000 align=0x200000', target=0x1000000),
    'road32_L_80000000': Case('road=32 L=0x80000000', target=0x80000000, memory='2560M'),
    'road64_L_80000000': Case('road=64 L=0x80000000', target=0x80000000, memory='2560M'),
    # The loader's block: kept segments, stale data, records, a high command line.
    'road32_keep_segments': Case('road=32 keep_segments=1'),
    'road32_stale_sector': Case('road=32 stale=1', stale=True),
    'road64_stale_everywhere': Case('road=64 fill=0x5a', stale=True),
    'road64_extra_record_initrd': Case('road=64 extra_record=1', initrd=True),
    'road64_cmdline_above_4g': Case('road=64 cmdline_high=1', cmdline=COM2, console=1, memory='5G'),
    # The text screen the block describes.
    'road32_text_screen': Case('road=32 screen=1', screen=True),
    'road64_text_screen_scrolls': Case('road=64 cursor=70:23', screen=True),
    # Broken payloads stop with their message.
    'fatal_not_gzip': Case('road=32', image='not_gzip', message='Not a gzip file', **FATAL),
    'fatal_truncated_deflate': Case('road=64', image='truncated_deflate', message='read error', **FATAL),
    'fatal_corrupt_deflate': Case('road=32', image='corrupt_deflate', message='uncompression error', **FATAL),
    'fatal_not_elf': Case('road=64', image='not_elf', message='Kernel is not a valid ELF file', **FATAL),
    'fname_payload_boots': Case('road=32', image='fname_kernel'),
    # What the loader put in the work area [T, T + run_size) would be
    # overwritten: found before the self-copy, reported once the console is
    # open, and never handed to the kernel. On the 32-bit road the page
    # tables at the area's top are written before the look.
    'road64_record_in_work_area': Case('road=64 extra_record_at=0x1010000', early=True,
                                       message="Extra data record lies in the kernel's work area", **FATAL),
    # A command line in the work area may be overwritten: it names no serial
    # port, and the verdict goes to the screen alone.
    'road32_cmdline_in_work_area': Case('road=32 screen=1 cmdline_at=0x1000100', console=None, screen=True,
                                        message="Command line lies in the kernel's work area", **FATAL),
    # The 32-bit road's CPU check halts silently; the 64-bit road checks nothing.
    'road32_no_long_mode': Case('road=32', cpu='qemu64,lm=off', expect='silent', kernel=None),
    'road32_no_sse2': Case('road=32', cpu='qemu64,sse2=off', expect='silent', kernel=None),
    'road64_no_sse2_boots': Case('road=64', cpu='qemu64,sse2=off'),
}


def loader_arguments(case):
    """The loader's arguments as a dict (the loader parses the same text)."""
    return dict(word.split('=', 1) for word in case.loader_args.split())


def module_string(path, case):
    """-initrd's module: the file name, then the loader's arguments. QEMU
    separates modules at commas; a doubled comma stands for one."""
    words = [str(path), case.loader_args]
    cmdline = case.cmdline
    if case.screen:
        cmdline = (cmdline or '') + ' kernel_hold'  # the kernel stays up for the screen read
    if cmdline is not None:
        words.append(f'cmdline="{cmdline}"')
    return ' '.join(words).replace(',', ',,')


def machine_for(case, paths):
    image = paths.image_dir / f'{case.image}.img'
    modules = module_string(image, case)
    if case.initrd:
        initrd = paths.scratch / 'initrd.bin'
        initrd.write_bytes(INITRD)
        modules += f',{initrd}'
    args = ['-m', case.memory, '-kernel', str(paths.loader), '-initrd', modules]
    if case.cpu:
        args += ['-cpu', case.cpu]
    if case.screen:
        args += ['-vga', 'std']
    return qemu.Machine(args, monitor=case.screen, debugcon=True)


# --- checks -------------------------------------------------------------------

def stale_data_ranges():
    """The ranges the extraction clears under a stale-data sentinel, as the
    shared block rules define them."""
    text = (layout.REPOSITORY / 'image' / 'block_rules.h').read_text()
    table = re.search(r'stale_data_ranges\[\]\s*=\s*\{(.*?)\};', text, re.S).group(1)
    return [(int(first, 0), int(length, 0)) for first, length in re.findall(r'\{\s*(\w+),\s*(\w+)\s*\}', table)]


def check_block(failures, loader_block, kernel_block, road, screen_described):
    """The block as the kernel gets it = the loader's, with load_flags bit 1
    cleared and, under a stale-data sentinel, the five ranges zeroed. The
    entry's stack scratch (32-bit road) and the cursor (text screen) are
    checked on their own."""
    expected = bytearray(loader_block)
    expected[LAYOUT['HDR_LOAD_FLAGS']] &= ~LAYOUT['LOAD_FLAG_BIT1'] & 0xff
    if expected[LAYOUT['BLOCK_STALE_DATA_SENTINEL']]:
        for first, length in stale_data_ranges():
            expected[first:first + length] = bytes(length)
    ignored = set()
    if road == 32:
        ignored |= set(range(LAYOUT['BLOCK_ENTRY_STACK_SCRATCH'], LAYOUT['BLOCK_ENTRY_STACK_SCRATCH'] + 4))
    if screen_described:
        ignored |= {LAYOUT['BLOCK_DISPLAY_INFO'], LAYOUT['BLOCK_DISPLAY_INFO'] + 1}
    failures.equal('block size', len(kernel_block), LAYOUT['BLOCK_SIZE'])
    differing = [i for i in range(min(len(expected), len(kernel_block)))
                 if i not in ignored and expected[i] != kernel_block[i]]
    failures.true('block bytes differ from what the loader built, at ' +
                  ', '.join(f'{i:#x} ({kernel_block[i]:#04x}, expected {expected[i]:#04x})' for i in differing[:16]),
                  not differing)


def check_console(failures, machine, case):
    """The extraction's texts, exactly, on the console the command line
    names; the kernel's report, which always goes to COM1, after them."""
    progress = serial_text(''.join(PROGRESS))
    greeting = serial_text(KERNEL_GREETING)
    com1, com2 = machine.serial(0), machine.serial(1)
    if case.console == 0:
        failures.equal('COM1 starts with the progress texts', com1[:len(progress)], progress)
        failures.true('the kernel follows the progress texts on COM1', com1[len(progress):].startswith(greeting))
    else:
        failures.true('COM1 holds the kernel report alone', com1.startswith(greeting))
    failures.equal('COM2', com2, progress if case.console == 1 else '')


def check_handoff(failures, kernel, loader, image, case, road):
    """The machine state at the jump to the kernel, as the kernel recorded it."""
    args = loader_arguments(case)
    load_address = int(args.get('L', '0'), 0) or image.header('entry_32bit_address')
    alignment = int(args.get('align', '0'), 0) or image.header('load_alignment')
    target = layout.extraction_target(load_address, alignment)
    if case.target is not None:
        failures.equal('T computed from L', target, case.target)
    failures.equal('loader L', loader.number('loader_load_address'), load_address)

    value = kernel.number
    copy_base = target + image.fact('extract_offset')
    failures.equal('kernel load address (RIP at entry)', value('load_address'), target)
    failures.equal('RAX', value('reg_rax'), target)
    failures.equal('RBP', value('reg_rbp'), target)
    failures.equal('RBX (copy_base)', value('reg_rbx'), copy_base)
    failures.equal('RSI', value('reg_rsi'), loader.number('loader_block_address'))
    failures.equal('RSP', value('reg_rsp'), copy_base + image.fact('boot_stack_top'))
    if 'kernel_memory_size' in image.layout:
        failures.equal('R9', value('reg_r9'), image.fact('kernel_memory_size'))
    for segment in ('ds', 'es', 'ss', 'fs', 'gs'):
        failures.equal(segment.upper(), value('reg_' + segment), 0)
    failures.equal('RFLAGS IF and DF', value('reg_rflags') & (RFLAGS_IF | RFLAGS_DF), 0)
    failures.equal('run_size = extract_offset + image_extent', image.header('run_size'),
                   image.fact('extract_offset') + image.fact('image_extent'))

    if road == 32:
        failures.equal('CS', value('reg_cs'), LAYOUT['SELECTOR_CODE'])
        failures.equal('CR0 but ET', value('reg_cr0') & ~CR0_ET, ENTRY_32BIT_CR0)
        failures.equal('CR4', value('reg_cr4'), loader.number('loader_cr4') | CPU['CR4_PAE'])
        failures.equal('EFER', value('reg_efer'), loader.number('loader_efer') | CPU['EFER_LME'] | EFER_LMA)
        page_tables = copy_base + image.fact('identity_page_tables')
        failures.equal('CR3 (identity_page_tables in the copy)', value('reg_cr3'), page_tables)
        failures.equal('page tables end the work area', page_tables + LAYOUT['PAGE_TABLE_BYTES'],
                       target + image.header('run_size'))
        gdt_offset = image.extraction_gdt_offset()
        failures.equal('GDTR base (extraction_gdt in the loaded image)', value('gdtr_base'), load_address + gdt_offset)
        failures.equal('GDTR limit', value('gdtr_limit'), 0x2f)
        failures.equal('TR', value('reg_tr'), LAYOUT['SELECTOR_TSS'])
        failures.equal('LDTR', value('reg_ldtr'), 0)
        scratch = value('entry_stack_scratch')
        failures.true(f'entry_stack_scratch {scratch:#x} lies in entry_32bit of the loaded image',
                      load_address <= scratch < load_address + LAYOUT['PM_ENTRY_64BIT'])
        if load_address + image.pm_part_size <= target:
            # The loaded image still stands: its table with the run-time base
            # in slot 0 and the TSS marked busy by LTR (Intel SDM vol3 8.2.2).
            expected = bytearray(image.pm_part[gdt_offset:gdt_offset + 0x30])
            expected[2:6] = (load_address + gdt_offset).to_bytes(4, 'little')
            expected[LAYOUT['SELECTOR_TSS'] + 5] |= 0x02
            failures.equal('extraction_gdt as loaded', kernel.bytes('gdt_bytes'), bytes(expected))
    else:
        failures.equal('CS (the loader\'s)', value('reg_cs'), loader.number('loader_cs'))
        failures.equal('CR0 (the loader\'s)', value('reg_cr0'), loader.number('loader_cr0'))
        failures.equal('CR3 (the loader\'s)', value('reg_cr3'), loader.number('loader_cr3'))
        failures.equal('CR4 (the loader\'s)', value('reg_cr4'), loader.number('loader_cr4'))
        failures.equal('EFER', value('reg_efer'), loader.number('loader_efer') | EFER_LMA)
        failures.equal('GDTR base (the loader\'s)', value('gdtr_base'), loader.number('loader_gdtr_base'))
        failures.equal('GDTR limit (the loader\'s)', value('gdtr_limit'), loader.number('loader_gdtr_limit'))


def check_screen(failures, machine, kernel, loader_block):
    """The progress texts on the text screen from the cursor the block gave,
    and the cursor written back where the last text ended."""
    display = LAYOUT['BLOCK_DISPLAY_INFO']
    col, row = loader_block[display], loader_block[display + 1]
    cols, rows = kernel.number('text_cols'), kernel.number('text_rows')
    written, (end_col, end_row) = screen.console_model(''.join(PROGRESS), cols, rows, col, row)
    shown = screen.read_text_screen(machine, cols, rows)
    wrong = [(x, y) for (x, y), character in written.items() if shown[y][x] != character]
    failures.true('text screen cells differ at ' + ', '.join(f'({x},{y})' for x, y in wrong[:16]) +
                  '\n' + '\n'.join(shown), not wrong)
    failures.equal('cursor_col written back', kernel.number('cursor_col'), end_col)
    failures.equal('cursor_row written back', kernel.number('cursor_row'), end_row)


def check_boot(failures, machine, case, paths):
    road = int(loader_arguments(case).get('road', '32'))
    image = layout.BootImage(paths.image_dir / f'{case.image}.img')
    if case.screen:
        reported = machine.wait_for(lambda text: re.search(r'\nresult=\w+\r\n', text), 0, BOOT_SECONDS)
        failures.true('no report from the kernel', reported)
        failures.true('the kernel was to stay up for the screen read', machine.running())
    else:
        failures.equal('QEMU exit status', machine.wait(BOOT_SECONDS), layout.KERNEL_PASS_STATUS)
    if failures.items:
        return
    loader = parse_report(machine.debugcon())
    kernel = parse_report(machine.serial(0))
    segments = layout.elf_load_segments(paths.kernel_dir / f'{case.kernel}_kernel.elf')
    failures.equal('result', kernel.get('result'), 'pass')
    failures.equal('segment count', kernel.number('segment_count'), len(segments))
    for index in range(len(segments)):
        failures.equal(f'segment{index}', kernel.get(f'segment{index}'), 'ok')
    check_console(failures, machine, case)
    check_handoff(failures, kernel, loader, image, case, road)

    loader_block = bytes.fromhex(loader['loader_block'])
    check_block(failures, loader_block, kernel.block(), road, case.screen)
    sentinel = loader_block[LAYOUT['BLOCK_STALE_DATA_SENTINEL']]
    failures.equal('the loader\'s block has a stale-data sentinel', sentinel != 0, case.stale)
    failures.equal('stale_data_sentinel after the extraction', kernel.number('stale_data_sentinel'), 0)
    failures.equal('cmdline_address', kernel.number('cmdline_address'), loader.number('loader_cmdline_address'))
    failures.equal('command line', kernel.get('cmdline'), loader.get('loader_cmdline'))
    if case.screen:
        check_screen(failures, machine, kernel, loader_block)
    if 'extra_record=1' in case.loader_args:
        failures.equal('extra data records', kernel.number('extra_data_count'), 1)
        _, record_type, length, data = kernel.get('extra_data0', '0,0,0,').split(',')
        failures.equal('extra record type', int(record_type, 0), EXTRA_RECORD_TYPE)
        failures.equal('extra record length', int(length, 0), len(EXTRA_RECORD_TEXT))
        failures.equal('extra record data', bytes.fromhex(data), EXTRA_RECORD_TEXT[:16])
    if case.initrd:
        failures.equal('initrd_address', kernel.number('initrd_address'), loader.number('loader_initrd_address'))
        failures.equal('initrd_size', kernel.number('initrd_size'), len(INITRD))


def check_fatal_on_screen(failures, machine, case):
    """With no serial console the fatal message is on the text screen alone."""
    deadline = time.monotonic() + BOOT_SECONDS
    shown = []
    while time.monotonic() < deadline and not any(' -- System halted' in row for row in shown):
        time.sleep(0.5)
        shown = screen.read_text_screen(machine)
    failures.true('no "-- System halted" on the screen\n' + '\n'.join(shown),
                  any(' -- System halted' in row for row in shown))
    failures.true('the message on the screen', any(case.message in row for row in shown))
    failures.equal('COM1', machine.serial(0), '')
    failures.equal('COM2', machine.serial(1), '')
    failures.true('QEMU ended: the machine should halt for good', machine.running())


def check_fatal(failures, machine, case):
    """The message framed as the fatal path prints it, then nothing: the
    processor halts and QEMU keeps running."""
    if case.console is None:
        check_fatal_on_screen(failures, machine, case)
        return
    said = machine.wait_for(' -- System halted', case.console, BOOT_SECONDS)
    failures.true('no "-- System halted"', said)
    time.sleep(HALT_SETTLE_SECONDS)
    failures.equal('serial text', machine.serial(case.console), fatal_text(case.message, case.early))
    failures.true('QEMU ended: the machine should halt for good', machine.running())


def check_silent(failures, machine):
    """The loader's jump, then no word from the image, QEMU still running."""
    failures.equal('QEMU status at the timeout', machine.wait(SILENT_SECONDS), None)
    failures.true('the loader did not jump', 'loader_jump=' in machine.debugcon())
    failures.equal('COM1', machine.serial(0), '')
    failures.equal('COM2', machine.serial(1), '')


def run_case(name, paths):
    case = CASES[name]
    with machine_for(case, paths) as machine:
        failures = Failures()
        if case.expect == 'boot':
            check_boot(failures, machine, case, paths)
        elif case.expect == 'fatal':
            check_fatal(failures, machine, case)
        else:
            check_silent(failures, machine)
        return finish(name, failures, machine)


if __name__ == '__main__':
    sys.exit(case_main(__doc__, CASES, run_case, 'loader-roads-', ['--loader', '--image-dir', '--kernel-dir']))
