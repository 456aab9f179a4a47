#!/usr/bin/env python3
"""Tests of harness.report, without QEMU: the test kernel's named fields and
its dump of the block, read back from serial text as it arrives.

    PYTHONPATH=tests/machine python3 tests/machine/harness/test_report.py
"""

import unittest

from harness.report import parse_report

# As the kernel sends it: CR LF line ends, a '|' in the text column.
SERIAL = (
    'kernel_variant=demo\r\n'
    'memory_map_count=0x6\r\n'
    'block_rows=3\r\n'
    '00000000  00 00 00 00 00 00 03 50  00 00 00 00 00 00 00 00  |.......P........|\r\n'
    '000001f0  00 1e 01 00 00 00 00 00  00 00 ff ff 00 00 55 aa  |..............U.|\r\n'
    '00000200  eb 66 48 64 72 53 0d 02  7c 7c 00 00 00 10 00 00  |.fHdrS..||......|\r\n'
    '00001000\r\n'
    'segment_count=0x2\r\n'
    '00000ff0  01 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\r\n'
    'result=pass\r\n')


class BlockRowsTest(unittest.TestCase):
    def test_rows_give_the_block_and_the_fields_stay_named(self):
        report = parse_report(SERIAL)
        block = report.block()
        self.assertEqual(len(block), 4096)
        self.assertEqual(block[0x06:0x08], b'\x03\x50')
        self.assertEqual(block[0x1fe:0x200], b'\x55\xaa')
        self.assertEqual(block[0x202:0x206], b'HdrS')
        self.assertEqual(block[0x208:0x20a], b'||')
        # Rows that are not zero appear only where printed; a row-shaped
        # line after another key is not the block's.
        self.assertEqual(block.count(0), 4096 - 19)
        self.assertEqual(block[0xff0], 0)
        self.assertEqual(report.number('memory_map_count'), 6)
        self.assertEqual(report['result'], 'pass')

    def test_a_lost_row_is_an_error_not_zeros(self):
        lines = SERIAL.split('\r\n')
        del lines[4]
        with self.assertRaises(KeyError):
            parse_report('\r\n'.join(lines)).block()

    def test_a_report_without_the_dump_has_no_block(self):
        with self.assertRaises(KeyError):
            parse_report('kernel_variant=demo\nresult=pass\n').block()


if __name__ == '__main__':
    unittest.main()
