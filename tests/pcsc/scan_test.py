# SPDX-License-Identifier: MIT
"""pcsc_scan through a private pcscd: the reader by its name, the card's
answer to reset, and a card taken out and put back seen as events."""
import subprocess
import time
import unittest

import rig

from smartcard.scard import (SCARD_S_SUCCESS, SCARD_SCOPE_USER, SCARD_STATE_EMPTY, SCARD_STATE_PRESENT,
                             SCARD_STATE_UNAWARE, SCardEstablishContext, SCardGetStatusChange,
                             SCardReleaseContext)


class ScanTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig([("TARNIV Scan", ["sle4442=sle4442.txt"], "")], emulator_options=["--log", "-"])

    @classmethod
    def tearDownClass(cls):
        cls.rig.stop()

    def test_pcsc_scan_lists_the_reader_and_the_storage_card_answer(self):
        self.assertEqual(self.rig.reader_names(), ["TARNIV Scan 00 00"])
        out = subprocess.run(["pcsc_scan", "-t", "3"], capture_output=True, text=True, timeout=30).stdout
        self.assertIn("TARNIV Scan 00 00", out)
        # SS 0F (two-wire protocol), NN NN 00 0A (type 10), and the check byte.
        self.assertIn("ATR: 3B 8F 80 01 80 4F 0C A0 00 00 03 06 0F 00 0A 00 00 00 00 6D", out)
        self.assertIn("correct checksum", out)

    def test_an_idle_reader_is_asked_a_few_times_a_second_not_flooded(self):
        # pcscd wakes its polling thread when a client connects: each wake-up
        # is one round of its loop, never a stop of the waiting for good.
        from smartcard.System import readers
        name = self.rig.reader_names()[0]
        for _ in range(2):
            connection = readers()[0].createConnection()
            connection.connect()
            connection.disconnect()
        rv, context = SCardEstablishContext(SCARD_SCOPE_USER)
        try:
            for _ in range(5):
                SCardGetStatusChange(context, 0, [(name, SCARD_STATE_UNAWARE)])
        finally:
            SCardReleaseContext(context)
        log = self.rig.emulators[0].log.name
        self.rig.emulators[0].log.flush()
        before = open(log).read().count("80 17 01 01 00")
        time.sleep(2)
        after = open(log).read().count("80 17 01 01 00")
        # Every 250 ms: 8 in two seconds; a loop without a wait asks thousands.
        self.assertLess(after - before, 40)
        self.assertGreater(after - before, 0)

    def wait_for(self, context, name, state, timeout_ms):
        """The reader's event state once it shows `state` (or what it shows at the time-out)."""
        known = SCARD_STATE_UNAWARE
        deadline = time.monotonic() + timeout_ms / 1000
        while True:
            left = max(1, int((deadline - time.monotonic()) * 1000))
            rv, states = SCardGetStatusChange(context, left, [(name, known)])
            if rv != SCARD_S_SUCCESS:
                return known
            known = states[0][1] & ~0x2  # without SCARD_STATE_CHANGED
            if known & state or time.monotonic() > deadline:
                return known

    def test_a_card_taken_out_and_put_back_is_seen_both_ways(self):
        name = self.rig.reader_names()[0]
        rv, context = SCardEstablishContext(SCARD_SCOPE_USER)
        self.assertEqual(rv, SCARD_S_SUCCESS)
        try:
            self.assertTrue(self.wait_for(context, name, SCARD_STATE_PRESENT, 5000) & SCARD_STATE_PRESENT)
            # The polling thread asks every quarter second: the benchmark
            # measures how soon; here the events only have to come.
            for present in (False, True, False, True):
                self.rig.emulators[0].swap_card()
                wanted = SCARD_STATE_PRESENT if present else SCARD_STATE_EMPTY
                self.assertTrue(self.wait_for(context, name, wanted, 10000) & wanted, f"present={present}")
        finally:
            SCardReleaseContext(context)


if __name__ == "__main__":
    unittest.main()
