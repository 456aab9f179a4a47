#!/usr/bin/python3
"""Reads a boot image's PE32+ headers with an outside reader (pefile, or
objdump -x) and checks what UEFI firmware takes from them: the entry point,
the image size, and the four sections at their file offsets."""
import argparse
import re
import subprocess
import sys


def read_layout(path):
    facts = {}
    with open(path) as layout:
        for line in layout:
            key, _, value = line.strip().partition("=")
            if value:
                facts[key] = int(value, 0)
    return facts


def expected_sections(file_size, run_size):
    # name, VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData, Characteristics
    return [
        (".setup", 0x3BE0, 0x200, 0x3BE0, 0x200, 0x60500020),
        (".reloc", 0x20, 0x3DE0, 0x20, 0x3DE0, 0x42100040),
        (".text", file_size - 0x3E00, 0x3E00, file_size - 0x3E00, 0x3E00, 0x60500020),
        (".bss", run_size - file_size, file_size, 0, 0, 0xC8000080),
    ]


def check_with_pefile(image, file_size, run_size):
    import pefile

    pe = pefile.PE(image, fast_load=False)
    failures = []

    def expect(what, have, want):
        if have != want:
            failures.append(f"{what}: {have:#x}, want {want:#x}")

    expect("Machine", pe.FILE_HEADER.Machine, 0x8664)
    expect("Characteristics", pe.FILE_HEADER.Characteristics, 0x0206)
    optional = pe.OPTIONAL_HEADER
    expect("Magic", optional.Magic, 0x20B)
    expect("AddressOfEntryPoint", optional.AddressOfEntryPoint, 0x4010)
    expect("SizeOfImage", optional.SizeOfImage, run_size)
    expect("SizeOfHeaders", optional.SizeOfHeaders, 0x200)
    expect("SizeOfCode", optional.SizeOfCode, file_size - 0x200)
    expect("SizeOfUninitializedData", optional.SizeOfUninitializedData, run_size - file_size)
    expect("ImageBase", optional.ImageBase, 0)
    expect("SectionAlignment", optional.SectionAlignment, 0x1000000)
    expect("FileAlignment", optional.FileAlignment, 0x20)
    expect("Subsystem", optional.Subsystem, 10)
    expect("NumberOfRvaAndSizes", optional.NumberOfRvaAndSizes, 6)
    for index, directory in enumerate(optional.DATA_DIRECTORY):
        expect(f"data directory {index}", directory.VirtualAddress | directory.Size, 0)
    want = expected_sections(file_size, run_size)
    if len(pe.sections) != len(want):
        failures.append(f"{len(pe.sections)} sections, want {len(want)}")
    for section, (name, vsize, address, raw, pointer, flags) in zip(pe.sections, want):
        have_name = section.Name.rstrip(b"\0").decode()
        if have_name != name:
            failures.append(f"section {have_name}, want {name}")
        expect(f"{name} VirtualSize", section.Misc_VirtualSize, vsize)
        expect(f"{name} VirtualAddress", section.VirtualAddress, address)
        expect(f"{name} SizeOfRawData", section.SizeOfRawData, raw)
        expect(f"{name} PointerToRawData", section.PointerToRawData, pointer)
        expect(f"{name} Characteristics", section.Characteristics, flags)
    # The entry point lies in ".text", where firmware will find efi_pe_entry.
    entry_section = pe.get_section_by_rva(optional.AddressOfEntryPoint)
    if entry_section is None or entry_section.Name.rstrip(b"\0") != b".text":
        failures.append("AddressOfEntryPoint does not lie in .text")
    return failures


def check_with_objdump(image, objdump, file_size, run_size):
    output = subprocess.run([objdump, "-x", image], capture_output=True, text=True, check=True).stdout
    failures = []
    if "file format pei-x86-64" not in output:
        failures.append("objdump does not read the file as pei-x86-64")

    def field(name):
        match = re.search(rf"^{name}\s+([0-9a-fA-F]+)", output, re.MULTILINE)
        return int(match.group(1), 16) if match else None

    for name, want in [("SizeOfImage", run_size), ("AddressOfEntryPoint", 0x4010), ("SizeOfHeaders", 0x200),
                       ("SectionAlignment", 0x1000000), ("FileAlignment", 0x20), ("SizeOfCode", file_size - 0x200)]:
        have = field(name)
        if have != want:
            failures.append(f"{name}: {have}, want {want:#x}")
    if not re.search(r"start address 0x0*4010\b", output):
        failures.append("start address is not 0x4010")
    # Idx Name Size VMA LMA File-off Algn
    rows = re.findall(r"^\s*\d+\s+(\.\w+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", output, re.MULTILINE)
    sections = {name: (int(size, 16), int(vma, 16), int(offset, 16)) for name, size, vma, offset in rows}
    for name, vsize, address, raw, pointer, _ in expected_sections(file_size, run_size):
        if name not in sections:
            failures.append(f"objdump lists no {name}")
            continue
        size, vma, offset = sections[name]
        if vma != address or (raw and (size != raw or offset != pointer)):
            failures.append(f"{name}: size {size:#x} vma {vma:#x} offset {offset:#x}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("layout")
    parser.add_argument("--reader", choices=["pefile", "objdump"], required=True)
    parser.add_argument("--objdump", default="objdump")
    arguments = parser.parse_args()
    facts = read_layout(arguments.layout)
    file_size, run_size = facts["file_size"], facts["run_size"]
    if arguments.reader == "pefile":
        failures = check_with_pefile(arguments.image, file_size, run_size)
    else:
        failures = check_with_objdump(arguments.image, arguments.objdump, file_size, run_size)
    for failure in failures:
        print(f"{arguments.reader}: {failure}", file=sys.stderr)
    print(f"{arguments.reader}: {'FAILED' if failures else 'ok'} ({arguments.image})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
