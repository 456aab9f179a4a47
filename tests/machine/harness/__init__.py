"""Harness of the machine tests: QEMU runs, the kernel's key=value report,
the project's fixed numbers and the facts of a built boot image.

    from harness import qemu, report, layout, screen
"""
