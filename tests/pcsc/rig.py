# SPDX-License-Identifier: MIT
"""A private pcscd with the driver and virtual readers behind it, for the tests.

Each Rig starts its emulators (tarniv-emu on pseudo-terminals, reached through
--link names in a temporary folder), writes a reader configuration naming
them, and starts pcscd in the foreground on a private socket through socket
activation. pcscd writes a fixed pid file, so only one runs at a time (the
tests hold a CTest resource lock) and none starts beside a running pcscd
that is not ours. It stops with SIGINT, which closes every channel.

Build folder: TARNIV_BUILD (the folder with tarniv-emu and libtarniv_ifd.so).
"""
import atexit
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("TARNIV_BUILD", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = os.path.join(SOURCE, "tools", "samples")
SOCKET_DIR = tempfile.mkdtemp(prefix="tarniv-pcsc-")
atexit.register(shutil.rmtree, SOCKET_DIR, True)
SOCKET = os.path.join(SOCKET_DIR, "pcscd.comm")
# The client library reads the socket's name when the first context is made.
os.environ["PCSCLITE_CSOCK_NAME"] = SOCKET


def dies_with_us(signal_number):
    """A preexec_fn: the child gets `signal_number` when this process ends,
    however it ends (a test run killed at its time-out included)."""
    def set_death_signal():
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal_number)
    return set_death_signal


def another_pcscd():
    """The pid of a pcscd running now (ours are stopped before the next starts)."""
    out = subprocess.run(["pgrep", "-x", "pcscd"], capture_output=True, text=True).stdout.split()
    return out[0] if out else None


class Emulator:
    def __init__(self, folder, name, cards, extra=(), link=None):
        self.link = link or os.path.join(folder, name)
        self.images = {}
        args = [os.path.join(BUILD, "tarniv-emu"), "--link", self.link, *extra]
        for card in cards:
            model, _, sample = card.partition("=")
            if sample:
                image = os.path.join(folder, f"{name}-{model}.txt")
                shutil.copy(os.path.join(SAMPLES, sample), image)
                self.images[model] = image
                args += ["--card", f"{model}={image}"]
            else:
                args += ["--card", model]
        self.log = open(os.path.join(folder, f"{name}.log"), "w")
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        preexec_fn=dies_with_us(signal.SIGTERM))
        self.process.stdout.readline()  # the terminal's path: it serves from now on
        # With --listen, the network name follows.
        self.network = self.process.stdout.readline().strip() if "--listen" in extra else None
        if not os.path.exists(self.link):
            raise RuntimeError(f"tarniv-emu made no {self.link}")

    def swap_card(self):
        """Takes the cards out, or puts them back (seen at the next command)."""
        self.process.send_signal(signal.SIGUSR2)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            self.process.wait(timeout=20)
        self.process.stdout.close()
        self.log.close()


class Rig:
    """readers: a list of (friendly name, [card, ...], options) where a card is
    MODEL or MODEL=SAMPLE (a file of tools/samples, copied). device(emulator)
    gives a DEVICENAME other than the emulator's link; pcscd_env names
    variables handed to pcscd (and so to the driver) with -E."""

    def __init__(self, readers, emulator_options=(), device=None, pcscd_env=(), link=None):
        running = another_pcscd()
        if running is not None:
            raise RuntimeError(f"a pcscd is running already (pid {running}): the tests start their own only alone")
        self.stopped = False
        self.emulators = []
        self.pcscd = None
        self.pcscd_log = None
        self.folder = tempfile.mkdtemp(prefix="rig-", dir=SOCKET_DIR)
        atexit.register(self.stop)  # also when a test class never reached its tear-down
        try:
            self._start(readers, emulator_options, device, pcscd_env, link)
        except BaseException:
            self.stop()  # nothing started is left running
            raise

    def _start(self, readers, emulator_options, device, pcscd_env, link):
        conf = []
        driver = os.path.join(BUILD, "libtarniv_ifd.so")
        for i, (friendly, cards, options) in enumerate(readers):
            emu = Emulator(self.folder, f"reader{i}", cards, emulator_options,
                           link=os.path.join(self.folder, link) if link else None)
            self.emulators.append(emu)
            name = device(emu) if device else emu.link
            device_name = name + (":" + options if options else "")
            conf += [f'FRIENDLYNAME "{friendly}"', f"DEVICENAME {device_name}", f"LIBPATH {driver}", ""]
        self.conf = os.path.join(self.folder, "reader.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(conf))
        # pyscard keeps one context for the process: an earlier pcscd's is dead.
        from smartcard.pcsc.PCSCContext import PCSCContext
        PCSCContext.instance = None
        self.pcscd_log = open(os.path.join(self.folder, "pcscd.log"), "w")
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)
        self.pcscd = subprocess.Popen(
            ["systemd-socket-activate", "-l", SOCKET, *[f"-E{e}" for e in pcscd_env], "pcscd", "-f", "-c", self.conf],
            stdout=self.pcscd_log, stderr=subprocess.STDOUT, preexec_fn=dies_with_us(signal.SIGINT))
        deadline = time.monotonic() + 10
        while not os.path.exists(SOCKET):
            if time.monotonic() > deadline or self.pcscd.poll() is not None:
                raise RuntimeError("systemd-socket-activate did not make the socket")
            time.sleep(0.02)

    def reader_names(self, count=None, timeout=10.0):
        """The reader names pcscd lists, once `count` of them are there."""
        from smartcard.System import readers
        count = len(self.emulators) if count is None else count
        deadline = time.monotonic() + timeout
        while True:
            try:
                names = [str(r) for r in readers()]
            except Exception:  # pcscd still starting, or pyscard's context was an earlier pcscd's
                if time.monotonic() > deadline:
                    raise
                names = []
            if len(names) >= count or time.monotonic() > deadline:
                return names
            time.sleep(0.05)

    def pcscd_output(self):
        self.pcscd_log.flush()
        with open(os.path.join(self.folder, "pcscd.log")) as f:
            return f.read()

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        if self.pcscd is not None and self.pcscd.poll() is None:
            self.pcscd.send_signal(signal.SIGINT)
            try:
                self.pcscd.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.pcscd.kill()
                self.pcscd.wait()
        if self.pcscd_log is not None:
            self.pcscd_log.close()
        for emu in self.emulators:
            emu.stop()
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)


def hex_bytes(text):
    return list(bytes.fromhex(text.replace(" ", "")))


def image_block(path, name):
    """The bytes of block `name` of a card image (as tarniv-emu saved it): a
    line holding only the block's name, address-prefixed lines of hex bytes,
    and "end"."""
    out, inside = [], False
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if inside:
                if words == ["end"]:
                    return out
                out += [int(w, 16) for w in words[1:]]
            elif words == [name]:
                inside = True
    raise ValueError(f"{path}: no block {name}")


def transmit(connection, apdu):
    """The reply's data and status word of one command."""
    data, sw1, sw2 = connection.transmit(apdu)
    return data, sw1 << 8 | sw2


class CardSession(unittest.TestCase):
    """A rig for the class (`readers_config`, as Rig takes it), and a
    connection to the first reader's card for each test."""

    readers_config = None

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(cls.readers_config)
        cls.rig.reader_names()

    @classmethod
    def tearDownClass(cls):
        cls.rig.stop()

    def setUp(self):
        from smartcard.System import readers
        self.connection = readers()[0].createConnection()
        self.connection.connect()

    def tearDown(self):
        self.connection.disconnect()

    def tx(self, apdu):
        return transmit(self.connection, apdu)
