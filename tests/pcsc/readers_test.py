# SPDX-License-Identifier: MIT
"""Two virtual readers behind one driver at once, each with its own card and
handle, reached by name from opensc-tool and scriptor as well as pyscard."""
import subprocess
import threading
import unittest

import rig
from rig import transmit

from smartcard.System import readers


class TwoReadersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig([("TARNIV Card", ["processor"], ""),
                           ("TARNIV Memory", ["sle4442=sle4442.txt"], "atr=chip:raw=on")])
        cls.names = cls.rig.reader_names()

    @classmethod
    def tearDownClass(cls):
        cls.rig.stop()

    def connect(self, name):
        reader = [r for r in readers() if str(r) == name][0]
        c = reader.createConnection()
        c.connect()
        return c

    def test_both_are_listed_and_answer_at_the_same_time(self):
        self.assertEqual(sorted(self.names), ["TARNIV Card 00 00", "TARNIV Memory 01 00"])
        card, memory = self.connect("TARNIV Card 00 00"), self.connect("TARNIV Memory 01 00")
        try:
            # The chip's own answer, as the reader's option asks.
            self.assertEqual(memory.getATR(), rig.hex_bytes("3B 04 A2 13 10 91"))
            failures = []

            def work(c, apdu, expected):
                for _ in range(40):
                    got = transmit(c, apdu)
                    if got != expected:
                        failures.append(got)

            threads = [threading.Thread(target=work, args=(card, [0x00, 0xB0, 0x00, 0x00, 0x04], ([0] * 4, 0x9000))),
                       threading.Thread(target=work, args=(memory, [0xFF, 0xB0, 0x00, 0x20, 0x06],
                                                           (list(b"TARNIV"), 0x9000)))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(failures, [])
        finally:
            card.disconnect()
            memory.disconnect()

    def test_control_codes(self):
        from smartcard.Exceptions import SmartcardException
        from smartcard.scard import SCARD_CTL_CODE, SCARD_SHARE_DIRECT
        card, memory = self.connect("TARNIV Card 00 00"), self.connect("TARNIV Memory 01 00")
        try:
            for c in (card, memory):
                self.assertEqual(c.control(SCARD_CTL_CODE(3400), []), [])  # no part 10 features
                self.assertEqual(c.control(SCARD_CTL_CODE(3500), [1]), [0x90, 0x00])  # AT88 fuse line
            # A raw reader command (the reader's identification) where raw=on, refused elsewhere.
            reply = memory.control(SCARD_CTL_CODE(3501), [0x80, 0x19, 0x00, 0x00, 0x00])
            self.assertEqual(reply[-2:], [0x90, 0x00])
            self.assertGreater(len(reply), 2)  # the identification text
            with self.assertRaises(SmartcardException):
                card.control(SCARD_CTL_CODE(3501), [0x80, 0x19, 0x00, 0x00, 0x00])
            with self.assertRaises(SmartcardException):
                card.control(SCARD_CTL_CODE(3999), [])
            # The storage-card commands still know the card's type afterwards.
            self.assertEqual(transmit(memory, [0xFF, 0xCA, 0x01, 0x00, 0x01]), ([10], 0x9000))
        finally:
            card.disconnect()
            memory.disconnect()

    def test_attributes(self):
        from smartcard.Exceptions import SmartcardException
        from smartcard.scard import SCARD_ATTR_ATR_STRING, SCARD_ATTR_VENDOR_NAME
        card = self.connect("TARNIV Card 00 00")
        try:
            self.assertEqual(card.getAttrib(SCARD_ATTR_ATR_STRING), rig.hex_bytes("3B 04 54 4E 56 31"))
            with self.assertRaises(SmartcardException):
                card.getAttrib(SCARD_ATTR_VENDOR_NAME)  # a tag the driver does not know
        finally:
            card.disconnect()

    def test_opensc_tool_sends_by_the_readers_name(self):
        out = subprocess.run(["opensc-tool", "--reader", "TARNIV Memory 01 00", "--send-apdu", "FF:B0:00:20:06"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("54 41 52 4E 49 56", out.stdout)
        self.assertIn("SW1=0x90, SW2=0x00", out.stdout)

    def test_scriptor_sends_by_the_readers_name(self):
        out = subprocess.run(["scriptor", "-r", "TARNIV Card 00 00"], input="00 B0 00 00 02\n",
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("00 00 90 00 : Normal processing.", out.stdout)



class PortKindsTest(unittest.TestCase):
    """A USB key and a network port are readers too: the same names as CT_open."""

    def session(self, r):
        try:
            names = r.reader_names()
            self.assertEqual(len(names), 1, r.pcscd_output())
            c = readers()[0].createConnection()
            c.connect()
            try:
                self.assertEqual(transmit(c, [0xFF, 0xB0, 0x00, 0x20, 0x06]), (list(b"TARNIV"), 0x9000))
            finally:
                c.disconnect()
        finally:
            r.stop()

    def test_a_usb_key(self):
        # The key devices' folder reaches the driver through pcscd's -E. A
        # name with options (after ':') need not exist as a file.
        folder = rig.tempfile.mkdtemp(dir=rig.SOCKET_DIR)
        r = rig.Rig([("TARNIV Key", ["sle4442=sle4442.txt"], "mode=1")], emulator_options=["--usb"],
                    device=lambda emu: "usb3", pcscd_env=[f"TARNIV_DEVICE_DIR={folder}"],
                    link=rig.os.path.join(folder, "zqkey3"))
        self.session(r)

    def test_a_network_port(self):
        r = rig.Rig([("TARNIV Net", ["sle4442=sle4442.txt"], "")], emulator_options=["--listen", "0"],
                    device=lambda emu: emu.network)
        self.session(r)


if __name__ == "__main__":
    unittest.main()
