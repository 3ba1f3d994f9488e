# SPDX-License-Identifier: MIT
"""Faults under a command: the virtual reader killed, the card taken out. The
command ends with an error (pyscard raises, or a status other than 90 00),
never with 90 00 and data the card did not give."""
import threading
import time
import unittest

import rig

from smartcard.Exceptions import CardConnectionException
from smartcard.System import readers


def outcome(connection, apdu):
    """The status word, or None when the command failed without one."""
    try:
        data, sw1, sw2 = connection.transmit(apdu)
    except CardConnectionException:
        return None
    return sw1 << 8 | sw2


class FaultTest(unittest.TestCase):
    def start(self, cards, delay_ms):
        # Every reply waits: a command of many exchanges takes long enough
        # for the fault to land inside it.
        self.rig = rig.Rig([("TARNIV Faults", cards, "")], emulator_options=["--delay", str(delay_ms)])
        self.rig.reader_names()
        self.connection = readers()[0].createConnection()
        self.connection.connect()

    def tearDown(self):
        try:
            self.connection.disconnect()
        except Exception:
            pass
        self.rig.stop()

    def during(self, seconds, action, apdu):
        timer = threading.Timer(seconds, action)
        timer.start()
        try:
            started = time.monotonic()
            result = outcome(self.connection, apdu)
            return result, time.monotonic() - started
        finally:
            timer.join()

    def test_the_reader_killed_during_a_storage_read(self):
        self.start(["sle4442=sle4442.txt"], 40)
        self.assertEqual(outcome(self.connection, [0xFF, 0xB0, 0x00, 0x00, 0x10]), 0x9000)
        sw, took = self.during(0.15, self.rig.emulators[0].kill, [0xFF, 0xB0, 0x00, 0x00, 0x00])
        self.assertGreater(took, 0.15, "the read ended before the fault: nothing was shown")
        self.assertNotEqual(sw, 0x9000)

    def test_the_reader_killed_during_a_processor_card_command(self):
        self.start(["processor"], 150)
        sw, took = self.during(0.1, self.rig.emulators[0].kill, [0x00, 0xB0, 0x00, 0x00, 0x00])
        self.assertNotEqual(sw, 0x9000)

    def test_the_card_taken_out_during_a_read_and_during_a_verification(self):
        self.start(["sle4442=sle4442.txt"], 40)
        for apdu in ([0xFF, 0xB0, 0x00, 0x00, 0x40], [0xFF, 0x20, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56]):
            self.connection.disconnect()
            self.connection = readers()[0].createConnection()
            self.connection.connect()
            sw, took = self.during(0.1, self.rig.emulators[0].swap_card, apdu)
            self.assertGreater(took, 0.1)
            self.assertNotEqual(sw, 0x9000, bytes(apdu).hex())
            self.rig.emulators[0].swap_card()  # back in for the next round
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                try:
                    self.connection.disconnect()
                    self.connection = readers()[0].createConnection()
                    self.connection.connect()
                    break
                except Exception:
                    time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
