"""QEMU runs for the machine tests: TCG only, the standard flags, every file
in a temporary directory of the run's own, so tests run in parallel.

    with qemu.Machine(['-kernel', loader, '-initrd', modules], debugcon=True) as machine:
        status = machine.wait(timeout=60)
        text = machine.serial(0)

or, for a run to its end or its timeout, `run_qemu(args, timeout)`.
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

QEMU = os.environ.get('QEMU_SYSTEM_X86_64', 'qemu-system-x86_64')
# The monitor's line editor redraws each typed character (ECMA-48 CSI codes).
_TERMINAL_CONTROL = re.compile(r'\x1b\[[0-9;]*[A-Za-z]')
POLL_SECONDS = 0.05


def connect_unix_socket(path, alive=lambda: True, timeout=10.0):
    """A connection to the server socket QEMU opens at `path`, tried until it
    answers; None after `timeout` seconds or once `alive()` turns false."""
    deadline = time.monotonic() + timeout
    while True:
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            connection.connect(str(path))
            return connection
        except (FileNotFoundError, ConnectionRefusedError):
            connection.close()
            if time.monotonic() > deadline or not alive():
                return None
            time.sleep(POLL_SECONDS)


class MachineError(Exception):
    pass


class Machine:
    """One QEMU process. Serial port i is logged to serial<i>.log; the
    isa-debugcon port 0xe9 (the test loader's log) to debugcon.log."""

    def __init__(self, args, *, serial_ports=2, monitor=False, debugcon=False, qemu=QEMU):
        self.directory = Path(tempfile.mkdtemp(prefix='machine-test-'))
        self.serial_ports = serial_ports
        self.command = [qemu, '-accel', 'tcg', '-nodefaults', '-display', 'none', '-no-reboot']
        for index in range(serial_ports):
            self.command += ['-serial', f'file:{self.serial_path(index)}']
        self.command += ['-device', 'isa-debug-exit,iobase=0xf4,iosize=0x04']
        if debugcon:
            self.command += ['-chardev', f'file,id=debugcon,path={self.directory / "debugcon.log"}',
                             '-device', 'isa-debugcon,iobase=0xe9,chardev=debugcon']
        self.monitor_path = self.directory / 'monitor.sock' if monitor else None
        if self.monitor_path:
            self.command += ['-monitor', f'unix:{self.monitor_path},server=on,wait=off']
        self.command += list(args)
        self.process = None
        self.monitor_socket = None
        self.started = None

    # --- life cycle -------------------------------------------------------
    def start(self):
        self.stderr = open(self.directory / 'qemu.stderr', 'wb')
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                        stdout=self.stderr, stderr=self.stderr)
        self.started = time.monotonic()
        if self.monitor_path:
            self._connect_monitor()
        return self

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait(self, timeout):
        """QEMU's exit status, or None when it still runs after `timeout` s."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.monitor_socket:
            self.monitor_socket.close()
            self.monitor_socket = None
        if self.running():
            self.process.kill()
        if self.process is not None:
            self.process.wait()
            self.stderr.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        if not os.environ.get('MACHINE_TEST_KEEP'):
            shutil.rmtree(self.directory, ignore_errors=True)
        return False

    def elapsed(self):
        return time.monotonic() - self.started

    # --- output -----------------------------------------------------------
    def serial_path(self, index):
        return self.directory / f'serial{index}.log'

    def _text(self, path):
        try:
            return path.read_bytes().decode('latin-1')
        except FileNotFoundError:
            return ''

    def serial(self, index):
        return self._text(self.serial_path(index))

    def debugcon(self):
        return self._text(self.directory / 'debugcon.log')

    def qemu_stderr(self):
        return self._text(self.directory / 'qemu.stderr')

    def wait_for(self, wanted, port=0, timeout=30.0):
        """True once serial `port` holds `wanted` (a text, or a predicate on
        the port's whole text); False at the timeout or when QEMU ends
        without it."""
        found = wanted if callable(wanted) else (lambda text: wanted in text)
        deadline = time.monotonic() + timeout
        while True:
            if found(self.serial(port)):
                return True
            if not self.running() or time.monotonic() > deadline:
                return found(self.serial(port))
            time.sleep(POLL_SECONDS)

    def describe(self):
        """Everything the run left, for a failure message."""
        parts = [f'command: {" ".join(self.command)}']
        for index in range(self.serial_ports):
            parts.append(f'--- serial {index} ---\n{self.serial(index)!r}')
        parts.append(f'--- debugcon ---\n{self.debugcon()}')
        parts.append(f'--- qemu stderr ---\n{self.qemu_stderr()}')
        return '\n'.join(parts)

    # --- the monitor (HMP) ----------------------------------------------------
    def _connect_monitor(self):
        self.monitor_socket = connect_unix_socket(self.monitor_path, alive=self.running)
        if self.monitor_socket is None:
            raise MachineError('the QEMU monitor did not come up\n' + self.qemu_stderr())
        self.monitor_socket.settimeout(30)
        self._read_to_prompt()

    def _read_to_prompt(self):
        data = b''
        while not data.endswith(b'(qemu) '):
            try:
                chunk = self.monitor_socket.recv(4096)
            except ConnectionError:
                chunk = b''
            if not chunk:
                self.wait(2)
                state = 'QEMU ended' if not self.running() else 'QEMU still runs'
                raise MachineError(f'the QEMU monitor closed ({state})\n' + self.describe())
            data += chunk
        return data.decode('latin-1')

    def monitor(self, command):
        """Runs one monitor command and returns what it printed (without the
        monitor's echo of the command and its prompt)."""
        if not self.monitor_socket:
            raise MachineError('this machine has no monitor')
        self.monitor_socket.sendall(command.encode() + b'\n')
        text = _TERMINAL_CONTROL.sub('', self._read_to_prompt())
        _, _, output = text.partition('\r\n')
        return output[:-len('(qemu) ')].replace('\r\n', '\n')

    def pmemsave(self, address, size):
        """`size` bytes of guest physical memory from `address`."""
        path = self.directory / f'pmem-{address:x}-{size:x}.bin'
        self.monitor(f'pmemsave {address:#x} {size:#x} "{path}"')
        return path.read_bytes()

    def sendkey(self, keys, hold_ms=None):
        self.monitor(f'sendkey {keys}' + (f' {hold_ms}' if hold_ms else ''))


@dataclass
class RunResult:
    status: object  # exit status, None when QEMU still ran at the timeout
    serial: list
    debugcon: str
    stderr: str
    description: str = field(repr=False, default='')

    @property
    def timed_out(self):
        return self.status is None


def run_qemu(args, timeout, serial_ports=2, monitor=False, debugcon=False):
    """Runs QEMU to its end, or kills it at `timeout` seconds."""
    with Machine(args, serial_ports=serial_ports, monitor=monitor, debugcon=debugcon) as machine:
        status = machine.wait(timeout)
        machine.stop()
        return RunResult(status, [machine.serial(i) for i in range(serial_ports)],
                         machine.debugcon(), machine.qemu_stderr(), machine.describe())
