"""The key=value report lines that the test kernel and the test loader print,
and the test kernel's dump of the block: after `block_rows=N` (decimal), the
N rows of its 16-byte lines that are not all zero, as hexdump -C prints them,
and hexdump's closing line of the end offset, which is not a row.

    report = parse_report(machine.serial(0))
    report.number('memory_map_count')    # a named field
    report.block()[0x1f1:0x268]          # the block's bytes
"""

import re

BLOCK_SIZE = 4096
BLOCK_ROWS_KEY = 'block_rows'

_LINE = re.compile(r'^([a-z_][a-z0-9_]*)=(.*)$')
_ROW = re.compile(r'^([0-9a-f]{8})  ((?:[0-9a-f]{2} ){8}) ((?:[0-9a-f]{2} ){8}) \|([ -~]{16})\|$')


class Report(dict):
    """key -> text value; the last line of a key wins. `rows` holds the
    block's rows that followed the last `block_rows=` line: offset -> 16 bytes."""

    def __init__(self):
        super().__init__()
        self.rows = {}

    def number(self, key):
        if key not in self:
            raise KeyError(f'the report has no {key}')
        return int(self[key], 0)

    def bytes(self, key):
        return bytes.fromhex(self[key])

    def block(self):
        """The block's 4096 bytes, zero where no row was printed. KeyError
        when the dump is missing or lost rows on the way."""
        expected = self.number(BLOCK_ROWS_KEY)
        if len(self.rows) != expected:
            raise KeyError(f'{expected} block rows, but {len(self.rows)} arrived')
        block = bytearray(BLOCK_SIZE)
        for offset, data in self.rows.items():
            if offset % 16 or offset + 16 > BLOCK_SIZE:
                raise KeyError(f'a block row at {offset:#x}')
            block[offset:offset + 16] = data
        return bytes(block)


def parse_report(text):
    report = Report()
    in_rows = False
    for line in text.replace('\r', '').split('\n'):
        row = _ROW.match(line) if in_rows else None
        if row:
            report.rows[int(row.group(1), 16)] = bytes.fromhex(row.group(2) + row.group(3))
            continue
        in_rows = False
        match = _LINE.match(line)
        if match:
            report[match.group(1)] = match.group(2)
            if match.group(1) == BLOCK_ROWS_KEY:
                report.rows = {}
                in_rows = True
    return report
