"""The setup's entry state changed as another boot loader would leave it.

QEMU's own loader always hands the setup a heap (load_flags bit 7) and a
stack in the setup segment. To boot the states other loaders leave, QEMU
starts stopped with its GDB stub on a socket; `EntryStop` runs the machine
to the setup's first instruction through the stub's remote protocol
(GDB manual, appendix E), where a case rewrites registers and memory, and
lets it go on.

    def change(entry):
        entry.write_register(SS, 0)
        entry.write_memory(address, data)

    with machine_with_entry(args, change) as machine:
        ...
"""

from contextlib import contextmanager

from harness import qemu

# Registers in the stub's x86-64 register block ('g' packet): byte offset
# and size. The stub answers no single-register packets without a target
# description, so the whole block is read and written.
SP = (7 * 8, 8)
FLAGS = (16 * 8 + 8, 4)
SS = (16 * 8 + 12 + 4, 4)
DS = (16 * 8 + 12 + 8, 4)

SETUP_ENTRY_LINEAR = 0x10200    # QEMU's loader: setup segment 0x1000, jump to offset 0x200


def entry_stop_args(path):
    """QEMU arguments: start stopped, the GDB stub on the socket `path`."""
    return ['-S', '-gdb', f'unix:{path},server=on,wait=off']


@contextmanager
def machine_with_entry(args, change=None, monitor=False):
    """A running QEMU machine; with `change`, stopped at the setup's entry
    first, where change(entry) rewrites the state the loader left."""
    machine = qemu.Machine(args, monitor=monitor)
    stub = machine.directory / 'gdb.sock'
    if change:
        machine.command += entry_stop_args(stub)
    with machine:
        if change:
            with EntryStop(stub) as entry:
                change(entry)
        yield machine


class StubError(Exception):
    pass


class EntryStop:
    def __init__(self, path, address=SETUP_ENTRY_LINEAR, timeout=90):
        self.path = path
        self.address = address
        self.timeout = timeout
        self.connection = None
        self.pending = b''

    def __enter__(self):
        self.connection = qemu.connect_unix_socket(self.path)
        if self.connection is None:
            raise StubError('the GDB stub did not come up')
        self.connection.settimeout(self.timeout)
        self._expect_ok(f'Z0,{self.address:x},1')
        self._send('c')
        stop = self._receive()
        if not stop.startswith(('T', 'S')):
            raise StubError(f'no stop at {self.address:#x}: {stop!r}')
        self._expect_ok(f'z0,{self.address:x},1')
        return self

    def __exit__(self, *exc):
        if exc[0] is None:
            self._send('c')     # no stop comes back: nothing else breaks
        # The connection is left open until QEMU ends.
        return False

    def read_register(self, register):
        offset, size = register
        return int.from_bytes(self._registers()[offset:offset + size], 'little')

    def write_register(self, register, value):
        offset, size = register
        block = bytearray(self._registers())
        block[offset:offset + size] = value.to_bytes(size, 'little')
        self._expect_ok('G' + block.hex())

    def _registers(self):
        return bytes.fromhex(self._request('g'))

    def read_memory(self, address, size):
        return bytes.fromhex(self._request(f'm{address:x},{size:x}'))

    def write_memory(self, address, data):
        self._expect_ok(f'M{address:x},{len(data):x}:{bytes(data).hex()}')

    # --- packets ------------------------------------------------------------
    def _send(self, payload):
        data = payload.encode()
        self.connection.sendall(b'$%s#%02x' % (data, sum(data) & 0xff))

    def _receive(self):
        while True:
            start = self.pending.find(b'$')
            end = self.pending.find(b'#', start)
            if start >= 0 and end >= 0 and len(self.pending) >= end + 3:
                payload = self.pending[start + 1:end]
                self.pending = self.pending[end + 3:]
                self.connection.sendall(b'+')
                return payload.decode('latin-1')
            chunk = self.connection.recv(4096)
            if not chunk:
                raise StubError('the GDB stub closed the connection')
            self.pending += chunk

    def _request(self, payload):
        self._send(payload)
        reply = self._receive()
        if reply.startswith('E') and len(reply) == 3:
            raise StubError(f'{payload[:20]!r}: error {reply}')
        return reply

    def _expect_ok(self, payload):
        reply = self._request(payload)
        if reply != 'OK':
            raise StubError(f'{payload[:20]!r}: {reply!r}')
