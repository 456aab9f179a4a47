#!/usr/bin/env python3
"""Tests of harness.cases, without QEMU: every machine test's verdict goes
through Failures and finish, and its command line through case_main, so a
fault there would pass or break all of them at once.

    PYTHONPATH=tests/machine python3 tests/machine/harness/test_cases.py
"""

import contextlib
import io
import sys
import unittest
from pathlib import Path

from harness.cases import Failures, case_main, finish


class FakeMachine:
    def __init__(self):
        self.described = 0

    def describe(self):
        self.described += 1
        return 'DESCRIPTION'


def printed(function, *args, **kwargs):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = function(*args, **kwargs)
    return result, out.getvalue()


class FailuresTest(unittest.TestCase):
    def test_equal_values_add_nothing(self):
        failures = Failures()
        failures.equal('n', 5, 5)
        failures.equal('s', 'a', 'a')
        failures.equal('b', b'\0', b'\0')
        self.assertEqual(failures.items, [])

    def test_numbers_differ_in_hex(self):
        failures = Failures()
        failures.equal('RSI', 0x90000, 0x10000)
        self.assertEqual(failures.items, ['RSI: 0x90000, expected 0x10000'])

    def test_other_values_differ_as_repr(self):
        failures = Failures()
        failures.equal('COM2', 'x\r\n', '')
        failures.equal('status', None, 0)
        failures.equal('bytes', b'\1', b'\2')
        self.assertEqual(failures.items, ["COM2: 'x\\r\\n', expected ''", 'status: None, expected 0',
                                          "bytes: b'\\x01', expected b'\\x02'"])

    def test_true_adds_its_text_when_false(self):
        failures = Failures()
        failures.true('holds', True)
        failures.true('the kernel ran', False)
        failures.true('empty is false', [])
        self.assertEqual(failures.items, ['the kernel ran', 'empty is false'])

    def test_every_mismatch_kept_in_order(self):
        failures = Failures()
        failures.true('first', False)
        failures.equal('second', 1, 2)
        failures.true('third', 0)
        self.assertEqual(failures.items, ['first', 'second: 0x1, expected 0x2', 'third'])


class FinishTest(unittest.TestCase):
    def test_pass(self):
        machine = FakeMachine()
        shown = []
        status, out = printed(finish, 'road32_demo', Failures(), machine, show=lambda: shown.append(1))
        self.assertEqual(status, 0)
        self.assertEqual(out, 'road32_demo: passed\n')
        self.assertEqual((machine.described, shown), (0, []))

    def test_failure_lists_items_then_the_machine(self):
        failures = Failures()
        failures.true('no report', False)
        failures.equal('RAX', 1, 2)
        machine = FakeMachine()
        status, out = printed(finish, 'case', failures, machine)
        self.assertEqual(status, 1)
        self.assertEqual(out, 'case: FAILED\n  no report\n  RAX: 0x1, expected 0x2\nDESCRIPTION\n')
        self.assertEqual(machine.described, 1)

    def test_failure_shows_the_extra_text_before_the_machine(self):
        failures = Failures()
        failures.true('screen', False)
        status, out = printed(finish, 'case', failures, FakeMachine(), show=lambda: '--- screen ---\nSeaBIOS')
        self.assertEqual(status, 1)
        self.assertEqual(out, 'case: FAILED\n  screen\n--- screen ---\nSeaBIOS\nDESCRIPTION\n')

    def test_failure_without_extra_text(self):
        failures = Failures()
        failures.true('halt', False)
        status, out = printed(finish, 'case', failures, FakeMachine(), show=lambda: None)
        self.assertEqual(status, 1)
        self.assertEqual(out, 'case: FAILED\n  halt\nDESCRIPTION\n')


CASES = {'first_case': object(), 'second_case': object()}


class CaseMainTest(unittest.TestCase):
    def setUp(self):
        self.calls = []

    def run_case(self, status=0):
        def run(name, arguments):
            scratch = getattr(arguments, 'scratch', None)
            self.calls.append((name, arguments, scratch, scratch is not None and scratch.is_dir()))
            return status
        return run

    def main(self, argv, status=0, **kwargs):
        return printed(case_main, 'doc', CASES, self.run_case(status), argv=argv, **kwargs)

    def test_list_prints_the_cases_one_a_line(self):
        status, out = self.main(['--list'], scratch_prefix='x-', extra_arguments=['--image-dir'])
        self.assertEqual((status, out), (0, 'first_case\nsecond_case\n'))
        self.assertEqual(self.calls, [])

    def test_unknown_or_missing_case_is_a_usage_error(self):
        for argv in (['third_case'], [], ['--image-dir', '/d']):
            with self.subTest(argv=argv), contextlib.redirect_stderr(io.StringIO()):
                with self.assertRaises(SystemExit) as exit:
                    self.main(argv, extra_arguments=['--image-dir'])
                self.assertEqual(exit.exception.code, 2)
        self.assertEqual(self.calls, [])

    def test_options_not_offered_are_refused(self):
        with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit) as exit:
            self.main(['first_case', '--kernel-dir', '/k'], extra_arguments=['--image-dir'])
        self.assertEqual(exit.exception.code, 2)

    def test_case_runs_with_its_paths_and_a_scratch_of_its_own(self):
        status, _ = self.main(['second_case', '--image-dir', '/images', '--handover-loader', 'l.efi'],
                              status=1, scratch_prefix='cases-test-',
                              extra_arguments=['--image-dir', '--handover-loader', '--kernel-dir'])
        self.assertEqual(status, 1)
        [(name, arguments, scratch, existed)] = self.calls
        self.assertEqual(name, 'second_case')
        self.assertEqual(arguments.image_dir, Path('/images'))
        self.assertEqual(arguments.handover_loader, Path('l.efi'))
        self.assertIsNone(arguments.kernel_dir)
        self.assertTrue(existed, 'the scratch directory exists while the case runs')
        self.assertTrue(scratch.name.startswith('cases-test-'))
        self.assertFalse(scratch.exists(), 'the scratch directory is removed after the case')

    def test_without_a_prefix_no_scratch(self):
        status, _ = self.main(['first_case', '--image-dir', 'd'], extra_arguments=['--image-dir'])
        self.assertEqual(status, 0)
        [(name, arguments, scratch, _)] = self.calls
        self.assertEqual((name, arguments.image_dir, scratch), ('first_case', Path('d'), None))


if __name__ == '__main__':
    sys.exit(unittest.main())
