#!/usr/bin/env python3
"""The setup's worst-case stack depth, summed along its call graph.

GCC writes each function's frame (-fstack-usage, .su: the bytes below the
caller's stack pointer, return address and pushed arguments included) and its
calls (-fcallgraph-info, .ci) beside every object. This sums the frames along
every path from the roots, takes the assembly routines' depths from the table
below, and fails when the deepest path exceeds the budget: the stack size less
the reserve left for what runs on the setup's stack without being its code
(the INT frame, the BIOS's own handlers, and hardware interrupts on top).

    stack_depth.py --stack BYTES --reserve BYTES --root NAME... [--stamp FILE] OBJECT...

Each C++ object's .ci and .su lie beside it (name.cpp.o: name.cpp.ci,
name.cpp.su); assembly objects (name.S.o) have none.

A call the graph cannot follow (an indirect call not in the table, a routine
with no frame, recursion) fails as well: an unknown depth is not a small one.
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

# Assembly routines reached from C++, with their own deepest use of the stack
# below the caller's stack pointer, return address included.
#   bios_call: return address 4, the saved EFLAGS, FS, GS, EBP, EBX, ESI and
#   EDI 24, the register record 44 (at the INT itself only the first 28 are
#   in use).
#   pm_jump: its return address; it never comes back.
#   call_real_mode_switch_hook: return address 4, PUSHAD 32, DS and ES 4, the
#   far call 4; the loader's hook below that is, like the BIOS, the reserve's.
ASSEMBLY_DEPTHS = {
    'setup::bios_call': 72,
    'setup::pm_jump': 4,
    'setup::call_real_mode_switch_hook': 44,
}

# The callees of each indirect call: the card table's probe and set-mode
# functions (setup/video_cards.cpp), by the caller's plain name.
INDIRECT_TARGETS = {
    'setup::probe_video_cards': ['setup::detect_text_adapter', 'setup::vesa_list_text_modes',
                                 'setup::bios_scan_text_modes'],
    'setup::apply_video_mode': ['setup::adapter_set_mode', 'setup::vesa_apply_mode', 'setup::bios_apply_mode'],
}

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"( shape : ellipse)? \}')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r'^(.*:\d+:\d+):.*\t(\d+)\t(\S+)$')


def plain_name(title, label):
    """'void setup::{anonymous}::put(char)\\nfile:1:2' -> 'setup::{anonymous}::put'.
    GCC labels a variadic function ")": its name then comes from the
    symbol, demangled."""
    signature = label.split('\\n')[0]
    if signature == ')':
        symbol = title.split(':')[-1]
        demangled = subprocess.run(['c++filt', symbol], capture_output=True, text=True).stdout.strip()
        signature = demangled or symbol
    before_arguments = signature.split('(')[0]
    return before_arguments.split(' ')[-1]


class CallGraph:
    def __init__(self):
        self.frames = {}  # title -> bytes
        self.names = {}   # title -> plain name
        self.calls = {}   # title -> [callee titles]
        self.titles_by_name = {}

    def read(self, ci_path):
        su_path = ci_path.with_suffix('.su')
        frames = {}
        for line in su_path.read_text().splitlines():
            match = FRAME.match(line)
            if not match:
                raise SystemExit(f'{su_path}: unreadable line: {line}')
            if match.group(3) not in ('static', 'dynamic,bounded'):
                raise SystemExit(f'{su_path}: unbounded frame: {line}')
            frames[match.group(1)] = int(match.group(2))
        text = ci_path.read_text()
        for title, label, declared_only in NODE.findall(text):
            name = plain_name(title, label)
            self.names.setdefault(title, name)
            if declared_only:
                continue
            location = label.split('\\n')[1]
            if location not in frames:
                raise SystemExit(f'{ci_path}: no frame for {name} at {location}')
            self.frames[title] = frames[location]
            self.names[title] = name
            self.titles_by_name.setdefault(name, []).append(title)
            self.calls.setdefault(title, [])
        for source, target in EDGE.findall(text):
            self.calls.setdefault(source, []).append(target)

    def callees(self, title):
        for target in self.calls.get(title, []):
            if target != '__indirect_call':
                yield target
                continue
            name = self.names[title]
            if name not in INDIRECT_TARGETS:
                raise SystemExit(f'an indirect call in {name} with no entry in INDIRECT_TARGETS')
            for callee in INDIRECT_TARGETS[name]:
                if callee not in self.titles_by_name:
                    raise SystemExit(f'INDIRECT_TARGETS names {callee}, which is not defined')
                yield from self.titles_by_name[callee]

    def deepest(self, title, path=()):
        """(bytes, [names]) of the deepest path from `title`."""
        name = self.names.get(title, title)
        if title in path:
            raise SystemExit('recursion: ' + ' -> '.join(self.names.get(t, t) for t in path + (title,)))
        if title not in self.frames:
            if name in ASSEMBLY_DEPTHS:
                return ASSEMBLY_DEPTHS[name], [f'{name} {ASSEMBLY_DEPTHS[name]}']
            raise SystemExit(f'{name} has no frame: add its depth to ASSEMBLY_DEPTHS')
        below, below_path = 0, []
        for callee in self.callees(title):
            depth, callee_path = self.deepest(callee, path + (title,))
            if depth > below:
                below, below_path = depth, callee_path
        return self.frames[title] + below, [f'{name} {self.frames[title]}'] + below_path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--stack', type=int, required=True)
    parser.add_argument('--reserve', type=int, required=True)
    parser.add_argument('--root', action='append', required=True)
    parser.add_argument('--stamp', type=Path)
    parser.add_argument('objects', nargs='+', type=Path)
    args = parser.parse_args()

    graph = CallGraph()
    for object_path in args.objects:
        if not object_path.name.endswith('.S.o'):
            graph.read(object_path.with_suffix('.ci'))
    budget = args.stack - args.reserve
    worst = 0
    for root in args.root:
        titles = graph.titles_by_name.get(root)
        if not titles:
            raise SystemExit(f'root {root} is not defined')
        for title in titles:
            depth, path = graph.deepest(title)
            print(f'setup stack: {depth} bytes deepest from {root} (budget {budget} of {args.stack}, '
                  f'{args.reserve} kept for the BIOS): ' + ' -> '.join(path))
            worst = max(worst, depth)
    if worst > budget:
        print(f'setup stack: {worst} bytes exceed the budget of {budget}', file=sys.stderr)
        return 1
    if args.stamp:
        args.stamp.write_text(f'{worst}\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
