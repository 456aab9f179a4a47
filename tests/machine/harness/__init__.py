"""Harness of the machine tests: QEMU runs, the kernel's key=value report,
the project's fixed numbers and the facts of a built boot image, and what
every test script shares (its mismatches, its outcome, its command line).

    from harness import cases, qemu, report, layout, screen
"""
