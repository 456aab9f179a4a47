#!/usr/bin/env python3
"""Machine test of mkbootimage as it is installed: `cmake --install` into a
temporary prefix, the prefix moved elsewhere, then, from a directory of its
own and with the source and build trees hidden (a private mount namespace
lays an empty tmpfs over each), the installed tool builds an image of the
demo kernel; the image must equal the build tree's tool's and boot on the
BIOS road. The installed manual page must render, and the installed block
header must compile from the prefix alone.

    test_installed_tool.py --list
    test_installed_tool.py CASE --cmake CMAKE --build-dir DIR --source-dir DIR --kernel ELF
"""

import os
import shutil
import subprocess
import sys

from harness import layout, qemu
from harness.cases import Failures, case_main, finish
from harness.report import parse_report

COM1 = 'earlyprintk=serial,ttyS0,115200'
KERNEL_GREETING = '\nHello from Tarvo'
BOOT_SECONDS = 90

# Runs "$@" with the trees in $HIDE (colon-separated) under empty tmpfs
# mounts, after making sure they are really out of reach.
HIDING_SHELL = '''
set -e
IFS=:
for tree in $HIDE; do
    mount -t tmpfs hidden "$tree"
    if [ -n "$(ls -A "$tree")" ]; then echo "$tree is still visible" >&2; exit 99; fi
done
unset IFS
exec "$@"
'''


def can_hide_trees():
    """Whether this machine lets an unprivileged user make a mount namespace."""
    probe = subprocess.run(['unshare', '--user', '--map-root-user', '--mount', 'true'],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def install(paths, prefix):
    """Installs into a first prefix and moves the whole tree to `prefix`;
    returns the first prefix, which nothing installed may name."""
    staged = prefix.with_name(prefix.name + '.staged')
    subprocess.run([str(paths.cmake), '--install', str(paths.build_dir), '--prefix', str(staged)],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.move(staged, prefix)
    return staged


def files_naming(root, texts):
    """[(file, text)] for every installed file that holds one of `texts`."""
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            data = open(path, 'rb').read()
            found += [(os.path.relpath(path, root), text) for text in texts if text.encode() in data]
    return found


def within(path, trees):
    path = os.path.realpath(path)
    return any(path == str(tree) or path.startswith(str(tree) + os.sep) for tree in trees)


def run_installed_tool(paths, tool, work, failures):
    """The installed tool in `work`, with PATH cleaned of the trees and,
    where the machine allows, the trees hidden. Returns its result."""
    trees = [paths.build_dir.resolve(), paths.source_dir.resolve()]
    failures.true(f'the scratch directory {work} lies inside a tree to hide', not within(work, trees))
    environment = dict(os.environ)
    environment['PATH'] = ':'.join(entry for entry in os.environ.get('PATH', '').split(':')
                                   if entry and not within(entry, trees))
    command = [str(tool), 'kernel.elf', '-o', 'boot.img']
    if can_hide_trees():
        environment['HIDE'] = ':'.join(str(tree) for tree in trees)
        command = ['unshare', '--user', '--map-root-user', '--mount', 'sh', '-c', HIDING_SHELL, 'sh'] + command
    else:
        print('note: no user namespaces here; the trees stay visible, and only the scan of the installed files '
              'shows that nothing points into them')
    return subprocess.run(command, cwd=work, env=environment, capture_output=True, text=True)


class NoMachine:
    def describe(self):
        return ''


def case_builds_and_boots(name, paths):
    failures = Failures()
    prefix = paths.scratch / 'prefix'
    staged = install(paths, prefix)
    trees = [str(paths.build_dir.resolve()), str(paths.source_dir.resolve()), str(staged)]
    failures.equal('installed files naming the build machine or the first prefix', files_naming(prefix, trees), [])

    work = paths.scratch / 'work'
    work.mkdir()
    shutil.copy(paths.kernel, work / 'kernel.elf')
    built = run_installed_tool(paths, prefix / 'bin' / 'mkbootimage', work, failures)
    failures.equal('installed mkbootimage exit status', built.returncode, 0)
    failures.equal('installed mkbootimage standard output', built.stdout, '')
    failures.equal('installed mkbootimage standard error', built.stderr, '')
    image = work / 'boot.img'
    if not image.exists():
        return finish(name, failures, NoMachine())

    reference = paths.scratch / 'reference.img'
    subprocess.run([str(paths.build_dir / 'tools' / 'mkbootimage' / 'mkbootimage'), str(paths.kernel),
                    '-o', str(reference)], check=True)
    failures.true('the installed tool\'s image differs from the build tree tool\'s',
                  image.read_bytes() == reference.read_bytes())

    with qemu.Machine(['-m', '256M', '-vga', 'std', '-kernel', str(image), '-append', COM1]) as machine:
        status = machine.wait(BOOT_SECONDS)
        failures.equal('QEMU exit status', status, layout.KERNEL_PASS_STATUS)
        failures.true('the kernel did not greet', KERNEL_GREETING in machine.serial(0))
        failures.equal('result', parse_report(machine.serial(0)).get('result'), 'pass')
        return finish(name, failures, machine)


def case_manual_page(name, paths):
    failures = Failures()
    prefix = paths.scratch / 'prefix'
    install(paths, prefix)
    page = prefix / 'share' / 'man' / 'man1' / 'mkbootimage.1'
    failures.true(f'no manual page at {page}', page.exists())
    if page.exists():
        environment = dict(os.environ, MANPAGER='cat', MANWIDTH='80', LC_ALL='C')
        shown = subprocess.run(['man', '-l', str(page)], env=environment, capture_output=True, text=True)
        failures.equal('man -l exit status', shown.returncode, 0)
        failures.equal('man -l warnings', shown.stderr, '')
        for section in ('NAME', 'SYNOPSIS', 'OPTIONS', 'THE KERNEL', 'EXIT STATUS', 'ENVIRONMENT', 'EXAMPLES'):
            failures.true(f'the page has no {section}', f'\n{section}\n' in shown.stdout)
        # Every option that --help names is described on the page.
        help_text = subprocess.run([str(prefix / 'bin' / 'mkbootimage'), '--help'], capture_output=True,
                                   text=True).stdout
        options = {word for word in help_text.replace(',', ' ').split() if word.startswith('--')}
        failures.true('--help names no options', options)
        failures.equal('options of --help missing from the page',
                       sorted(option for option in options if option not in shown.stdout), [])
    return finish(name, failures, NoMachine())


# A kernel's use of the installed block header, built from the prefix alone.
BLOCK_HEADER_USE = '''#include "image/block_rules.h"
static_assert(sizeof(boot_parameter_block) == BLOCK_SIZE, "the block is 4096 bytes");
uint64_t command_line(const boot_parameter_block &block) { return block_command_line_address(block); }
'''


def case_block_header(name, paths):
    failures = Failures()
    prefix = paths.scratch / 'prefix'
    install(paths, prefix)
    work = paths.scratch / 'work'
    work.mkdir()
    (work / 'use.cpp').write_text(BLOCK_HEADER_USE)
    compiled = subprocess.run(['c++', '-std=c++11', '-Wall', '-Wextra', '-Wpedantic', '-Werror', '-fsyntax-only',
                               '-I', str(prefix / 'include' / 'boot_image'), 'use.cpp'],
                              cwd=work, capture_output=True, text=True)
    failures.equal('compiling against the installed block header', compiled.returncode, 0)
    failures.equal('compiler messages', compiled.stderr, '')
    return finish(name, failures, NoMachine())


CASES = {
    'builds_and_boots': case_builds_and_boots,
    'manual_page': case_manual_page,
    'block_header': case_block_header,
}


def run_case(name, paths):
    return CASES[name](name, paths)


if __name__ == '__main__':
    sys.exit(case_main(__doc__, CASES, run_case, 'installed-tool-',
                       ['--cmake', '--build-dir', '--source-dir', '--kernel']))
