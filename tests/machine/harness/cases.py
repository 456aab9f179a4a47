"""What every machine test script shares: the mismatches of a run, the
outcome a case prints, and the command line that lists or runs the cases.

    from harness.cases import Failures, case_main, finish

    def run_case(name, paths):
        with qemu.Machine(args) as machine:
            failures = Failures()
            failures.equal('COM2', machine.serial(1), '')
            return finish(name, failures, machine)

    if __name__ == '__main__':
        sys.exit(case_main(__doc__, CASES, run_case, 'my-road-', ['--image-dir']))
"""

import argparse
import tempfile
from pathlib import Path


class Failures:
    """Collects every mismatch of a run, so that one failure shows them all."""

    def __init__(self):
        self.items = []

    def equal(self, what, actual, expected):
        if actual != expected:
            show = hex if isinstance(expected, int) and isinstance(actual, int) else repr
            self.items.append(f'{what}: {show(actual)}, expected {show(expected)}')

    def true(self, what, condition):
        if not condition:
            self.items.append(what)


def finish(name, failures, machine, show=None):
    """The case's outcome as its exit status: 0 when nothing failed; else 1,
    after the mismatches, the text of `show()` when it gives one (a screen,
    say) and everything the machine left. Call it while the machine is still
    up, inside its `with`: leaving that removes the machine's files."""
    if not failures.items:
        print(f'{name}: passed')
        return 0
    print(f'{name}: FAILED')
    for item in failures.items:
        print('  ' + item)
    extra = show() if show is not None else None
    if extra:
        print(extra)
    print(machine.describe())
    return 1


def case_main(description, cases, run_case, scratch_prefix=None, extra_arguments=(), argv=None):
    """A test script's command line, as its exit status.

        SCRIPT --list                  the case names, one a line (CMake
                                       registers one test for each)
        SCRIPT CASE [--OPTION PATH]... run_case(CASE, arguments)

    `arguments` holds each option of `extra_arguments` as a Path (or None
    when not given), e.g. '--image-dir' as image_dir, and, with a
    `scratch_prefix`, `scratch`: a temporary directory of the run's own,
    removed when run_case returns."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('case', nargs='?')
    parser.add_argument('--list', action='store_true')
    for option in extra_arguments:
        parser.add_argument(option, type=Path)
    arguments = parser.parse_args(argv)
    if arguments.list:
        print('\n'.join(cases))
        return 0
    if arguments.case not in cases:
        parser.error(f'unknown case {arguments.case}')
    if scratch_prefix is None:
        return run_case(arguments.case, arguments)
    with tempfile.TemporaryDirectory(prefix=scratch_prefix) as scratch:
        arguments.scratch = Path(scratch)
        return run_case(arguments.case, arguments)
