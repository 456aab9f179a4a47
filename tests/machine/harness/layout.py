"""The project's fixed numbers, read from its own headers (never retyped
here), and the facts of a built boot image: its boot_header words and the
layout file that mkbootimage writes beside it."""

import re
import struct
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[3]

_DEFINE = re.compile(r'^\s*#define\s+([A-Z_][A-Z0-9_]*)\s+(.+?)\s*$')
_COMMENT = re.compile(r'/\*.*?\*/|//.*$')
_ARITHMETIC = re.compile(r'^[0-9a-fA-FxX\s()+*/<>|&~-]+$')


def read_defines(path):
    """The numeric #defines of a header: numbers and arithmetic over the
    header's earlier numbers (anything else is left out)."""
    values = {}
    for line in Path(path).read_text().splitlines():
        match = _DEFINE.match(_COMMENT.sub('', line))
        if not match:
            continue
        name, expression = match.groups()
        expression = re.sub(r'\b[A-Z_][A-Z0-9_]*\b', lambda m: str(values.get(m.group(0), m.group(0))), expression)
        if _ARITHMETIC.match(expression):
            values[name] = int(eval(expression.replace('/', '//'), {'__builtins__': {}}))
    return values


LAYOUT = read_defines(REPOSITORY / 'image' / 'layout_constants.h')
EXIT_CODES = read_defines(REPOSITORY / 'arch' / 'x86' / 'debug_exit.h')
CPU = read_defines(REPOSITORY / 'arch' / 'x86' / 'control_registers.h')


def debug_exit_status(value):
    """QEMU's exit status after isa-debug-exit received `value`."""
    return (value << 1) | 1


KERNEL_PASS_STATUS = debug_exit_status(EXIT_CODES['KERNEL_EXIT_PASS'])
KERNEL_FAIL_STATUS = debug_exit_status(EXIT_CODES['KERNEL_EXIT_FAIL'])

# Widths of the boot_header words the tests read; offsets come from HDR_*.
HEADER_WIDTHS = {
    'setup_sector_count': 1, 'pm_part_paragraphs': 4, 'video_mode': 2, 'boot_signature': 2,
    'header_magic': 4, 'protocol_version': 2, 'loader_type': 1, 'load_flags': 1,
    'entry_32bit_address': 4, 'initrd_address': 4, 'initrd_size': 4, 'heap_end_offset': 2,
    'command_line_address': 4, 'load_alignment': 4, 'payload_start': 4, 'payload_size': 4,
    'extra_data_list': 8, 'preferred_load_address': 8, 'run_size': 4, 'efi_handover_offset': 4,
}
_FORMATS = {1: '<B', 2: '<H', 4: '<I', 8: '<Q'}


def header_word(data, name):
    """A boot_header word from image or block bytes (same offsets in both)."""
    width = HEADER_WIDTHS[name]
    return struct.unpack_from(_FORMATS[width], data, LAYOUT['HDR_' + name.upper()])[0]


def read_key_values(path):
    """key=value lines with numeric values (a layout file)."""
    values = {}
    for line in Path(path).read_text().splitlines():
        key, sep, value = line.partition('=')
        if sep:
            try:
                values[key.strip()] = int(value.strip(), 0)
            except ValueError:
                values[key.strip()] = value.strip()
    return values


def extraction_target(load_address, alignment):
    """T: L rounded up to load_alignment, at least the minimum load address."""
    target = (load_address + alignment - 1) & ~(alignment - 1)
    return max(target, LAYOUT['MIN_LOAD_ADDRESS'])


class BootImage:
    """A built boot_image and, when it exists, its layout file."""

    def __init__(self, path, layout_path=None):
        self.path = Path(path)
        self.data = self.path.read_bytes()
        if layout_path is None:
            layout_path = self.path.with_suffix('.layout')
        self.layout = read_key_values(layout_path) if Path(layout_path).exists() else {}

    def header(self, name):
        return header_word(self.data, name)

    @property
    def pm_part_offset(self):
        return (self.header('setup_sector_count') + 1) * LAYOUT['SECTOR_SIZE']

    @property
    def pm_part_size(self):
        return self.header('pm_part_paragraphs') * 16

    @property
    def pm_part(self):
        return self.data[self.pm_part_offset:self.pm_part_offset + self.pm_part_size]

    def fact(self, key):
        """A value of the layout file; KeyError names what is missing."""
        if key not in self.layout:
            raise KeyError(f'{self.path.name}: the layout file has no {key}')
        return self.layout[key]

    def extraction_gdt_offset(self):
        """pm_part offset of extraction_gdt: from the layout file, else found
        in the pm_part by its link-time slot 0, which holds the limit 0x2f and
        the table's own offset as its base."""
        if 'extraction_gdt' in self.layout:
            return self.layout['extraction_gdt']
        pm_part = self.pm_part
        start = 0
        while (found := pm_part.find(b'\x2f\x00', start)) >= 0:
            if found % 8 == 0 and pm_part[found:found + 8] == struct.pack('<HIH', 0x2f, found, 0):
                return found
            start = found + 1
        raise KeyError(f'{self.path.name}: no extraction_gdt in the pm_part')


def elf_load_segments(path):
    """(p_offset, p_paddr, p_filesz) of every PT_LOAD segment of an ELF64 file."""
    data = Path(path).read_bytes()
    phoff, = struct.unpack_from('<Q', data, 0x20)
    phentsize, phnum = struct.unpack_from('<HH', data, 0x36)
    segments = []
    for i in range(phnum):
        p_type, _, p_offset, _, p_paddr, p_filesz = struct.unpack_from('<IIQQQQ', data, phoff + i * phentsize)
        if p_type == 1:
            segments.append((p_offset, p_paddr, p_filesz))
    return segments
