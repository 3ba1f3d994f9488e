# SPDX-License-Identifier: MIT
"""The Python package against the built library and a tarniv-emu reader.

    TARNIV_LIB=build/linux/libtarniv.so TARNIV_EMU=build/linux/tarniv-emu \
        python3 bindings/python/tests/test_tarniv.py

With TARNIV_TEST_INSTALLED=1 the tests use the tarniv package that the
interpreter finds (a pip-installed one) instead of the source tree's.
"""
import contextlib
import ctypes
import gc
import inspect
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

if not os.environ.get("TARNIV_TEST_INSTALLED"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import tarniv  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


class VirtualReader:
    """tarniv-emu serving CARDS behind a symlink in a temporary directory."""

    def __init__(self, *cards):
        self.dir = tempfile.mkdtemp(prefix="tarniv-python.")
        self.port = os.path.join(self.dir, "reader")
        args = [os.environ["TARNIV_EMU"], "--link", self.port]
        for card in cards:
            args += ["--card", card.replace("{dir}", self.dir)]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.islink(self.port):
                return
            time.sleep(0.05)
        self.close()
        raise RuntimeError("the virtual reader did not start")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


class MemoryCardSession(unittest.TestCase):
    """A session like the demo's: the sample SLE4442-kind card (code 12 34 56)."""

    def setUp(self):
        image = tempfile.NamedTemporaryFile(suffix=".txt", delete=False)
        image.close()
        shutil.copy(os.path.join(SOURCE, "tools", "samples", "sle4442.txt"), image.name)
        self.addCleanup(os.unlink, image.name)
        self.emu = VirtualReader("sle4442=" + image.name)
        self.addCleanup(self.emu.close)

    def test_detect_read_verify_write(self):
        with tarniv.Reader(self.emu.port, 9600, "E") as reader:
            self.assertEqual(reader.version(), b"VELMORANDE SYSTEM CO.,LTD.01-11-27")
            self.assertEqual(reader.card_type(), 10)
            self.assertEqual(reader.memory_reset()[:2], bytes([0xA2, 0x13]))
            self.assertEqual(reader.read(0x20, 16), b"TARNIV SAMPLE CA")
            with self.assertRaises(tarniv.CardError) as wrong:
                reader.verify(0x03, bytes(3))
            self.assertEqual(wrong.exception.status, 0x63C2)
            self.assertEqual(wrong.exception.words, "wrong code, 2 attempts left")
            self.assertIn("0x63C2", str(wrong.exception))
            self.assertEqual(reader.verify(0x03, bytes.fromhex("123456")), 3)
            reader.write(0x30, b"Hello")
            self.assertEqual(reader.read(0x30, 5), b"Hello")
            # Bytes 0 to 3 are protected on the sample card, byte 4 is not.
            self.assertEqual([writable for _, writable in reader.read_protected(3, 2)], [False, True])

    def test_errors_carry_status_and_text(self):
        with tarniv.Reader(self.emu.port, 9600, "E") as reader:
            reader.card_type()
            code = bytearray(bytes(3))
            with self.assertRaises(tarniv.CardError) as wrong:
                reader.verify(tarniv.KEY_SLE4442, code)
            self.assertEqual(wrong.exception.status, 0x63C2)
            self.assertEqual(wrong.exception.text, "wrong code, 2 attempts left")
            self.assertEqual(wrong.exception.attempts_left, 2)
            self.assertEqual(wrong.exception.call, "MEM_verify")
            right = bytearray.fromhex("123456")
            self.assertEqual(reader.verify(tarniv.KEY_SLE4442, right), 3)
            # The library writes the attempts into its own copy: the caller's
            # code can be presented again without spending an attempt.
            self.assertEqual(right, bytearray.fromhex("123456"))
            self.assertEqual(reader.verify(tarniv.KEY_SLE4442, right), 3)
            with self.assertRaises(tarniv.CardError) as refused:
                reader.verify(0x13, right)
            self.assertEqual((refused.exception.status, refused.exception.attempts_left), (0x6A86, None))
            self.assertEqual(reader.card_type(), tarniv.TYPE_SLE4442)

    def test_dropped_reader_is_closed_with_a_warning(self):
        reader = tarniv.Reader(self.emu.port, 9600, "E")
        handle = reader.handle
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            del reader
            gc.collect()
        self.assertEqual([w.category for w in caught], [ResourceWarning])
        self.assertIn(self.emu.port, str(caught[0].message))
        # The handle is gone and the port is free for the next reader.
        self.assertEqual(tarniv.library().CT_close(handle), -1)
        with tarniv.Reader(self.emu.port, 9600, "E") as again:
            self.assertEqual(again.card_type(), 10)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            closed = tarniv.Reader(self.emu.port, 9600, "E")
            closed.close()
            del closed
            gc.collect()
        self.assertEqual(caught, [])

    def test_readme_example(self):
        port = self.emu.port
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            # The example of the README, as it stands there.
            with tarniv.Reader(port, 9600, "E") as reader:
                print(reader.card_type())             # 10: an SLE4442-kind card
                print(reader.read(0x20, 16))          # b'TARNIV SAMPLE CA'
                try:
                    reader.verify(0x03, bytes.fromhex("000000"))
                except tarniv.CardError as e:
                    print(hex(e.status), e.words)     # 0x63c2 wrong code, 2 attempts left
            print(tarniv.sha1(b"abc").hex())          # a9993e36...
        self.assertEqual(out.getvalue().splitlines(), [
            "10", "b'TARNIV SAMPLE CA'", "0x63c2 wrong code, 2 attempts left",
            "a9993e364706816aba3e25717850c26c9cd0d89d"])

    def test_refusals_raise_with_their_status(self):
        with tarniv.Reader(self.emu.port) as reader:
            reader.card_type()
            cases = [  # (call, status)
                (lambda: reader.read(0x100, 1), tarniv.SW_BAD_ADDRESS),
                (lambda: reader.read(0xF0, 0x20), tarniv.SW_END_OF_DATA),
                (lambda: reader.verify(0x02, b"\x12\x34"), tarniv.SW_BAD_PARAMETER),
                (lambda: reader.write(0x40, b"x"), tarniv.SW_WRITE_FAILED),  # no code presented
            ]
            for call, status in cases:
                with self.subTest(status=hex(status)), self.assertRaises(tarniv.CardError) as e:
                    call()
                self.assertEqual(e.exception.status, status)
                self.assertEqual(e.exception.words, tarniv.status_words(status))

    def test_closed_reader(self):
        reader = tarniv.Reader(self.emu.port)
        handle = reader.handle
        with reader:
            pass
        self.assertIsNone(reader.handle)
        with self.assertRaises(ValueError):
            reader.read(0, 1)
        reader.close()  # a second close is harmless
        # The handle is gone from the library too.
        self.assertEqual(tarniv.library().ICC_present(handle), 0xFFFF)


class ProcessorCard(unittest.TestCase):
    def test_reset_and_commands(self):
        emu = VirtualReader("processor")
        self.addCleanup(emu.close)
        with tarniv.Reader(emu.port) as reader:
            self.assertTrue(reader.present())
            self.assertGreater(len(reader.reset()), 2)
            self.assertEqual(reader.apdu(bytes.fromhex("00B0000008")), bytes(8))
            reader.write_file(0, b"python")
            self.assertEqual(reader.read_file(0, 6), b"python")
            with self.assertRaises(tarniv.CardError):
                reader.apdu(bytes.fromhex("00A4000002FFFF"))


class Loading(unittest.TestCase):
    def test_no_reader_and_no_library(self):
        with self.assertRaises(OSError):
            tarniv.Reader("/nonexistent/port")
        with self.assertRaisesRegex(OSError, "TARNIV_LIB"):
            tarniv.Library("/nonexistent/libtarniv.so")

    def test_every_export_is_declared(self):
        lib = tarniv.library()
        self.assertEqual(len(tarniv._lib.PROTOTYPES), 45)
        for name in tarniv._lib.PROTOTYPES:
            self.assertTrue(callable(getattr(lib, name)), name)


class Package(unittest.TestCase):
    def test_version_and_docstrings(self):
        self.assertRegex(tarniv.__version__, r"^\d+\.\d+\.\d+$")
        expected = os.environ.get("TARNIV_VERSION")
        if expected:
            self.assertEqual(tarniv.__version__, expected)
        missing = []
        for name in tarniv.__all__:
            item = getattr(tarniv, name)
            if callable(item) and not inspect.getdoc(item):
                missing.append(name)
            if inspect.isclass(item):
                for attr, member in vars(item).items():
                    public = not attr.startswith("_") or attr in ("__init__", "__enter__", "__exit__")
                    target = member.fget if isinstance(member, property) else member
                    if public and callable(target) and not inspect.getdoc(target):
                        missing.append(f"{name}.{attr}")
        self.assertEqual(missing, [], "public callables without a docstring")


class Crypto(unittest.TestCase):
    KEY = bytes.fromhex("0123456789ABCDEF")
    KEY2 = bytes.fromhex("FEDCBA9876543210")

    def test_known_answers(self):
        # FIPS 46-3 worked example; FIPS 180-4 examples.
        self.assertEqual(tarniv.des_block(bytes.fromhex("133457799BBCDFF1"), bytes.fromhex("0123456789ABCDEF")),
                         bytes.fromhex("85E813540F0AB405"))
        self.assertEqual(tarniv.des_block(bytes.fromhex("133457799BBCDFF1"), bytes.fromhex("85E813540F0AB405"),
                                          decrypt=True), bytes.fromhex("0123456789ABCDEF"))
        self.assertEqual(tarniv.sha1(b"abc").hex().upper(), "A9993E364706816ABA3E25717850C26C9CD0D89D")
        self.assertEqual(tarniv.sha1(b"").hex().upper(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709")

    def test_buffers_padding_and_round_trips(self):
        data = bytes(range(53))
        enc = tarniv.des(self.KEY, data)
        self.assertEqual(len(enc), 56)
        self.assertEqual(tarniv.des(self.KEY, enc, encrypt=False), data + b"\x80" + bytes(2))
        self.assertEqual(tarniv.des(self.KEY, b"abc"), tarniv.des_block(self.KEY, b"abc\x80" + bytes(4)))
        self.assertEqual(tarniv.triple_des(self.KEY + self.KEY, data), enc)  # K1 = K2 is single DES
        enc3 = tarniv.triple_des(self.KEY + self.KEY2, data[:48])
        self.assertEqual(tarniv.triple_des(self.KEY + self.KEY2, enc3, encrypt=False), data[:48])
        self.assertEqual(tarniv.des(self.KEY, b""), b"")

    def test_macs(self):
        # Exactly one block chains two: the data, then 80 00 .. 00.
        block = bytes(range(8))
        first = tarniv.des_block(self.KEY, block)
        second = tarniv.des_block(self.KEY, bytes(a ^ b for a, b in zip(first, b"\x80" + bytes(7))))
        self.assertEqual(tarniv.mac(self.KEY, block), second)
        self.assertEqual(tarniv.triple_mac(self.KEY + self.KEY, block), second)
        iv = bytes.fromhex("1122334455667788")
        self.assertNotEqual(tarniv.mac(self.KEY, block, iv), second)
        with self.assertRaises(ValueError):
            tarniv.mac(b"short", block)

    def test_text_twin_agrees(self):
        digest = ctypes.create_string_buffer(41)
        self.assertEqual(tarniv.library().SHA1VB(b"616263", 0, digest), 1)
        self.assertEqual(digest.value.decode(), tarniv.sha1(b"abc").hex().upper())


if __name__ == "__main__":
    unittest.main()
