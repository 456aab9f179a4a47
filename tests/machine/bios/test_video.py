#!/usr/bin/env python3
"""Machine tests of the setup's video step on the BIOS road: SeaBIOS with
its VGA BIOS, QEMU's own loader, keys typed through the monitor.

Each case boots the demo image with `vga=...` and the setup's serial
console, types its keys when the dialogue asks for them, and checks the
video_mode and screen fields the test kernel reports, the BIOS data area and
the text screen (read while the kernel holds the machine). A case may enter
the setup with the stack and heap another loader gives (entry_state.py):
the least stack the setup is ever given, 512 bytes; the block the kernel
receives and the stack's depth are checked.

    test_video.py --list
    test_video.py CASE --image-dir DIR
"""

import sys
import time
from dataclasses import dataclass, field

from test_setup import check_block_bytes
from entry_state import SP, SS, machine_with_entry
from harness import screen
from harness.cases import Failures, case_main, finish
from harness.layout import LAYOUT
from harness.report import parse_report

PROMPT = 'Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n'
ENTRY = 'Enter a video mode or "scan" to scan for additional modes: '
MENU_HEADER = 'Mode: Resolution:  Type: '
FIRST_VGA_ROWS = ['0 F00   80x25      VGA   ', '1 F01   80x50      VGA   ']
KEEP_CURRENT = 0x0f04
BOOT_SECONDS = 90
# The prompt drains the keyboard right after printing: keys typed sooner are lost.
DRAIN_SETTLE_SECONDS = 1.0

SETUP_SEGMENT = 0x1000              # where QEMU's loader puts the setup
ANCIENT_LOADER_WARNING = 'WARNING: Ancient bootloader, some functionality may be limited!\n'
SETUP_DATA_END = LAYOUT['SETUP_ZERO_DATA_END']
STACK_PAINT = b'\x5a\xa5\xc3\x3c'


@dataclass
class LoaderEntry:
    """The stack and heap a loader gives the setup at its entry."""
    stack_segment: int          # SS; SETUP_SEGMENT: the setup's stack is the loader's
    stack_pointer: int
    heap: bool                  # load_flags bit 7
    stack_top: int              # the setup's stack top that this gives


# An old loader: its stack elsewhere and no heap, so the stack top is 0x200
# above the zero-initialised data. A loader whose stack in the setup segment
# starts low, so that the heap is capped 0x200 below it.
OLD_LOADER = LoaderEntry(0, 0x7c00, False, SETUP_DATA_END + 0x200)
LOW_STACK = LoaderEntry(SETUP_SEGMENT, 0x5400, True, 0x5400)
# Through the menu and an undefined number: the deepest paths of the setup.
DEEP_STEPS = [('prompt', ['ret']), ('entry', ['f', '0', '8', 'ret']), ('prompt', ['ret']), ('entry', ['1', 'ret'])]


def serial_text(text):
    return text.replace('\n', '\r\n')


@dataclass
class Case:
    vga: str
    # Keys per wait: ('prompt' | 'entry', [sendkey names]); each waits for the
    # n-th showing of that text on the serial console.
    steps: list = field(default_factory=list)
    video_mode: int = KEEP_CURRENT
    cols: int = 80
    rows: int = 25
    char_height: int = 16
    restored: bool = True     # the screen as before the dialogue comes back
    menus: int = 0            # times the menu was printed
    message: str = ''         # an undefined number's message
    timeout_wait: bool = False
    entry: LoaderEntry = None  # the entry state, when not QEMU's loader's


CASES = {
    # ENTER opens the menu; menu position 1 is 80x50, stored as typed.
    'video_ask_position_1': Case('ask', [('prompt', ['ret']), ('entry', ['1', 'ret'])],
                                 video_mode=0x0001, rows=50, char_height=8, menus=1),
    # "scan" shows the menu again; the empty line keeps the mode, and the
    # scan's mode changes still bring the saved screen back.
    'video_ask_scan': Case('ask', [('prompt', ['ret']), ('entry', ['s', 'c', 'a', 'n', 'ret']), ('entry', ['ret'])],
                           menus=2),
    # SPACE keeps the mode: nothing set, nothing restored.
    'video_ask_space': Case('ask', [('prompt', ['spc'])], restored=False),
    # No key: after 30 changes of the clock's seconds the mode is kept.
    'video_ask_timeout': Case('ask', restored=False, timeout_wait=True),
    # The loader's number, without a dialogue: 80x60 through 480-line timing.
    'video_loader_80x60': Case('0x0f07', video_mode=0x0f07, rows=60, char_height=8),
    # A number no card knows: the message, then the prompt as for "ask".
    'video_loader_undefined': Case('0x0f08', [('prompt', ['spc'])], restored=False,
                                   message='Undefined video mode number: f08\n'),
    # The deepest paths on the smallest stacks: no heap, or too little for
    # the saved screen, so nothing is restored; a block with no stray byte.
    'video_ask_old_loader': Case('ask', DEEP_STEPS, video_mode=0x0001, rows=50, char_height=8, menus=2,
                                 restored=False, message='Undefined video mode number: f08\n', entry=OLD_LOADER),
    'video_ask_low_stack': Case('ask', DEEP_STEPS, video_mode=0x0001, rows=50, char_height=8, menus=2,
                                restored=False, message='Undefined video mode number: f08\n', entry=LOW_STACK),
}


def wait_for_count(machine, text, count, timeout):
    return machine.wait_for(lambda serial: serial.count(serial_text(text)) >= count, timeout=timeout)


def check_video(failures, machine, case):
    """The dialogue's keys as it asks for them, then the mode the kernel
    reports and the BIOS data area and the screen show."""
    shown = {'prompt': 0, 'entry': 0}
    prompt_seen_at = None
    for wait, keys in case.steps:
        shown[wait] += 1
        text = PROMPT if wait == 'prompt' else ENTRY
        if not wait_for_count(machine, text, shown[wait], timeout=BOOT_SECONDS):
            failures.items.append(f'no {wait} ({shown[wait]}) on the serial console')
            break
        if wait == 'prompt':
            time.sleep(DRAIN_SETTLE_SECONDS)
        if wait == 'entry' and shown[wait] == 1:
            # The menu is on the screen as well as on the serial console.
            rows = screen.read_text_screen(machine)
            for row_text in [MENU_HEADER] + FIRST_VGA_ROWS:
                failures.true(f'menu row {row_text!r} on the screen',
                              any(row.startswith(row_text) for row in rows))
        for key in keys:
            machine.sendkey(key)
    if case.timeout_wait:
        failures.true('no prompt', wait_for_count(machine, PROMPT, 1, BOOT_SECONDS))
        prompt_seen_at = time.monotonic()

    booted = machine.wait_for('result=', timeout=BOOT_SECONDS + (40 if case.timeout_wait else 0))
    if not booted:
        failures.items.append('the kernel did not report')
        return
    if prompt_seen_at is not None:
        waited = time.monotonic() - prompt_seen_at
        failures.true(f'the timeout took {waited:.1f} s, not about 30', 28 <= waited <= 60)

    serial = machine.serial(0)
    report = parse_report(serial)
    failures.equal('video_mode', report.number('video_mode'), case.video_mode)
    failures.equal('text_cols', report.number('text_cols'), case.cols)
    failures.equal('text_rows', report.number('text_rows'), case.rows)
    failures.equal('char_height', report.number('char_height'), case.char_height)
    failures.equal('display_type', report.number('display_type'), 1)
    failures.equal('menus printed', serial.count(serial_text(MENU_HEADER + '\n')), case.menus)
    if case.message:
        failures.true('the undefined number\'s message, then the prompt',
                      serial_text(case.message + PROMPT) in serial)
    if not case.steps and not case.timeout_wait:
        failures.true('a prompt without vga=ask', serial_text(PROMPT) not in serial)

    # The mode as the BIOS data area and the screen show it.
    bda = machine.pmemsave(0x400, 0x100)
    failures.equal('BIOS data area columns', bda[0x4a], case.cols)
    failures.equal('BIOS data area character height', bda[0x85], case.char_height)
    # SeaBIOS's VGA BIOS counts the rows of a font load from the CRTC's
    # display end: 60 rows show that the 480-line timing reached it.
    failures.equal('BIOS data area rows', bda[0x84] + 1, case.rows)
    # The BIOS's own lines stay on the screen either way; the prompt
    # only when the saved screen was not written back.
    after = screen.read_text_screen(machine, rows=case.rows)
    if case.entry:
        # Nothing saved: the mode change wiped the BIOS's lines.
        failures.true('the BIOS banner survived the mode change', not after[0].startswith('SeaBIOS'))
    else:
        failures.true('the BIOS banner in the first row', after[0].startswith('SeaBIOS'))
        prompt_shown = any(row.startswith(PROMPT.rstrip()) for row in after)
        asked = bool(case.steps) or case.timeout_wait
        failures.equal('the prompt on the screen', prompt_shown, asked and not case.restored)
    failures.true('rows past 25 blank', all(row.strip() == '' for row in after[25:]))


def enter_with(entry, loader):
    """The loader's SS:SP and load_flags bit 7; the stack the setup will
    choose, down to the end of its data, painted to be measured."""
    entry.write_register(SS, loader.stack_segment)
    entry.write_register(SP, loader.stack_pointer)
    flags = SETUP_SEGMENT * 16 + LAYOUT['HDR_LOAD_FLAGS']
    value = entry.read_memory(flags, 1)[0] & ~LAYOUT['LOAD_FLAG_HEAP_VALID']
    entry.write_memory(flags, bytes([value | (LAYOUT['LOAD_FLAG_HEAP_VALID'] if loader.heap else 0)]))
    entry.write_memory(SETUP_SEGMENT * 16 + SETUP_DATA_END, painted_stack(loader))


def painted_stack(loader):
    size = loader.stack_top - SETUP_DATA_END
    return (STACK_PAINT * (size // len(STACK_PAINT) + 1))[:size]


def check_loader_entry(failures, machine, image, loader):
    """The warning (without a heap), the block as the kernel got it, and the
    stack's depth: the lowest painted byte above the heap's records that the
    setup (and the BIOS calls on its stack) changed. Untouched paint must
    remain between the two."""
    serial = machine.serial(0)
    failures.equal('the warning for an ancient loader', serial_text(ANCIENT_LOADER_WARNING) in serial, not loader.heap)
    try:
        check_block_bytes(failures, parse_report(serial).block(), image.read_bytes())
    except KeyError as missing:
        failures.items.append(f'the kernel report lacks {missing}')
    painted = painted_stack(loader)
    stack = machine.pmemsave(SETUP_SEGMENT * 16 + SETUP_DATA_END, len(painted))
    changed = [i for i in range(len(painted)) if stack[i] != painted[i]]
    # The card lists: 8-byte records from the heap's start, and the heap ends
    # at least 0x200 below the stack top.
    heap_end, heap_room = 0, max(loader.stack_top - 0x200 - SETUP_DATA_END, 0)
    while heap_end < heap_room and stack[heap_end:heap_end + 8] != painted[heap_end:heap_end + 8]:
        heap_end += 8
    deepest = min((i for i in changed if i >= heap_end), default=len(painted))
    print(f'stack used: {len(painted) - deepest:#x} bytes below the stack top {loader.stack_top:#x}'
          f' (heap records up to {SETUP_DATA_END + heap_end:#x})')
    failures.true(f'the stack reached the heap or the end of the setup\'s data at {SETUP_DATA_END + heap_end:#x}',
                  deepest > heap_end)


def run_case(name, paths):
    case = CASES[name]
    image = paths.image_dir / 'demo.img'
    cmdline = f'earlyprintk=serial,ttyS0,115200 vga={case.vga} kernel_hold'
    args = ['-vga', 'std', '-m', '256M', '-kernel', str(image), '-append', cmdline]
    change = (lambda entry: enter_with(entry, case.entry)) if case.entry else None
    with machine_with_entry(args, change, monitor=True) as machine:
        failures = Failures()
        check_video(failures, machine, case)
        if case.entry:
            check_loader_entry(failures, machine, image, case.entry)
        return finish(name, failures, machine)


if __name__ == '__main__':
    sys.exit(case_main(__doc__, CASES, run_case, extra_arguments=['--image-dir']))
