# SPDX-License-Identifier: MIT
"""The other memory kinds through the storage-card commands: the AT88SC1608
kind's passwords, zones and authentication, a 24C64 kind to its last byte,
and a DataFlash card across address 0xFFFF (the offset-object forms)."""
import unittest

import rig
from rig import transmit



class Session(rig.CardSession):
    card = None  # MODEL=SAMPLE

    @classmethod
    def setUpClass(cls):
        cls.readers_config = [("TARNIV Memory", [cls.card], "")]
        super().setUpClass()


class At1608Test(Session):
    card = "at1608=at1608.txt"

    def test_detected_with_its_own_answer_and_bus(self):
        atr = self.connection.getATR()
        self.assertEqual(atr[12:15], [0x0D, 0x00, 21])
        self.assertEqual(self.tx([0xFF, 0xCA, 0x00, 0x00, 0x04]), (rig.hex_bytes("2CAA55A1"), 0x9000))

    def test_a_read_password_then_its_zone_and_a_write_password_then_a_write(self):
        # Zone 2 is behind read password 10.
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x8A, 0x03, 0x00, 0x00, 0x00]), ([], 0x63C7))
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x8A, 0x03, 0xAA, 0xAA, 0xAA]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xB0, 0x02, 0x00, 0x04]), ([0xFF] * 4, 0x9000))
        # The key code itself names write password 1 (0x13).
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x13, 0x03, 0x11, 0x11, 0x11]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xD6, 0x01, 0x00, 0x02, 0x01, 0x02]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xB0, 0x01, 0x00, 0x02]), ([1, 2], 0x9000))

    def test_authentication_and_the_fuse_byte(self):
        seed = rig.hex_bytes("0011223344556677")
        random = rig.hex_bytes("0102030405060708")
        self.assertEqual(self.tx([0xFF, 0x82, 0x00, 0x00, 0x10] + random + seed), ([], 0x9000))
        wrong = [b ^ 0xFF for b in seed]
        self.assertEqual(self.tx([0xFF, 0x82, 0x00, 0x00, 0x10] + random + wrong)[1] & 0xFFF0, 0x63C0)
        self.assertEqual(self.tx([0xFF, 0xCA, 0x02, 0x00, 0x01]), ([0x07], 0x9000))


class Eeprom24c64Test(Session):
    card = "24c64=24c64.txt"

    def test_detected_on_the_bus_and_read_and_written_to_its_last_byte(self):
        self.assertEqual(self.connection.getATR()[12:15], [0x0E, 0x00, 19])
        self.assertEqual(self.tx([0xFF, 0xB0, 0x00, 0x10, 0x0E]), (list(b"TARNIV SAMPLE "), 0x9000))
        data = list(range(0x40, 0x50))
        self.assertEqual(self.tx([0xFF, 0xD6, 0x1F, 0xF0, 0x10] + data), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xB0, 0x1F, 0xF0, 0x10]), (data, 0x9000))
        self.assertEqual(self.tx([0xFF, 0xB0, 0x1F, 0xF8, 0x10])[1], 0x6282)
        self.assertEqual(self.tx([0xFF, 0xB0, 0x20, 0x00, 0x01])[1], 0x6B00)


class DataFlashTest(Session):
    card = "dataflash=dataflash.txt"

    def test_across_0xffff_through_the_offset_objects(self):
        self.assertEqual(self.connection.getATR()[14], 20)
        data = [(i * 13) & 0xFF for i in range(32)]
        offset = [0x54, 0x03, 0x00, 0xFF, 0xF0]  # 0xFFF0: 16 bytes on each side of 0x10000
        command = [0xFF, 0xD7, 0x00, 0x00, len(offset) + 2 + len(data)] + offset + [0x53, len(data)] + data
        self.assertEqual(self.tx(command), ([], 0x9000))
        reply, sw = self.tx([0xFF, 0xB1, 0x00, 0x00, len(offset)] + offset + [len(data)])
        self.assertEqual((reply, sw), ([0x53, len(data)] + data, 0x9000))
        # Above 0xFFFF alone, and 256 bytes in one reply.
        above = [0xFF, 0xB1, 0x00, 0x00, 0x05, 0x54, 0x03, 0x01, 0x00, 0x00, 0x00]
        reply, sw = self.tx(above)
        self.assertEqual((reply[:4], len(reply), sw), ([0x53, 0x82, 0x01, 0x00], 260, 0x9000))
        self.assertEqual(reply[4:4 + 0x20], data[0x10:] + [0xFF] * 0x10)
        # READ BINARY from 0xFFF0 runs on past 0xFFFF as well.
        self.assertEqual(self.tx([0xFF, 0xB0, 0xFF, 0xF0, 0x20]), (data, 0x9000))
        # The last byte of the chip, and past it.
        last = [0xFF, 0xB1, 0x00, 0x00, 0x05, 0x54, 0x03, 0x08, 0x3F, 0xFF, 0x01]
        self.assertEqual(self.tx(last)[1], 0x9000)
        past = [0xFF, 0xB1, 0x00, 0x00, 0x05, 0x54, 0x03, 0x08, 0x40, 0x00, 0x01]
        self.assertEqual(self.tx(past)[1], 0x6B00)

    def test_malformed_offset_objects_are_refused(self):
        cases = [
            [0xFF, 0xB1, 0x00, 0x00, 0x03, 0x53, 0x01, 0x00, 0x10],          # not an offset object
            [0xFF, 0xB1, 0x00, 0x00, 0x06, 0x54, 0x04, 0, 0, 0, 0, 0x10],    # a 4-byte offset
            [0xFF, 0xD7, 0x00, 0x00, 0x07, 0x54, 0x03, 0, 0, 0, 0x53, 0x05],  # data object shorter than it says
        ]
        for apdu in cases:
            self.assertEqual(self.tx(apdu), ([], 0x6A80), bytes(apdu).hex())



class Sle4428Test(Session):
    card = "sle4428=sle4428.txt"

    def test_error_counter_code_protection_and_the_three_wire_bus(self):
        self.assertEqual(self.connection.getATR()[12:15], [0x10, 0x00, 9])
        self.assertEqual(self.tx([0xFF, 0xB6, 0x00, 0x00, 0x01]), ([8], 0x9000))
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x00, 0x02, 0x00, 0x00]), ([], 0x63C7))
        self.assertEqual(self.tx([0xFF, 0xB6, 0x00, 0x00, 0x01]), ([7], 0x9000))
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x00, 0x02, 0x12, 0x34]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xB6, 0x00, 0x00, 0x01]), ([8], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xB2, 0x00, 0x02, 0x04]), ([0, 0, 1, 1], 0x9000))
        # Written and protected for good; a later write of it is refused.
        self.assertEqual(self.tx([0xFF, 0xD2, 0x01, 0x00, 0x02, 0x5A, 0xA5]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xB2, 0x01, 0x00, 0x03]), ([0, 0, 1], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xD6, 0x01, 0x00, 0x01, 0x00])[1], 0x6581)
        self.assertEqual(self.tx([0xFF, 0xB0, 0x01, 0x00, 0x02]), ([0x5A, 0xA5], 0x9000))
        # CHANGE CODE: old, then new; the new one then holds.
        self.assertEqual(self.tx([0xFF, 0x24, 0x00, 0x00, 0x04, 0x12, 0x34, 0x43, 0x21]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x00, 0x02, 0x12, 0x34]), ([], 0x63C7))
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x00, 0x02, 0x43, 0x21]), ([], 0x9000))


class Type11Test(Session):
    card = "type11=type11.txt"

    def test_bits_read_written_and_erased(self):
        self.assertEqual(self.tx([0xFF, 0xCA, 0x01, 0x00, 0x01]), ([11], 0x9000))
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x00, 0x02, 0x12, 0x34]), ([], 0x9000))
        bit = 0x14 * 8  # byte 0x14, in the user area (FF)
        hi, lo = bit >> 8, bit & 0xFF
        self.assertEqual(self.tx([0xFF, 0xBA, hi, lo, 0x08]), ([1] * 8, 0x9000))
        self.assertEqual(self.tx([0xFF, 0xDA, hi, lo, 0x04, 0, 1, 0, 1]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xBA, hi, lo, 0x08]), ([0, 1, 0, 1, 1, 1, 1, 1], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xDA, hi, lo, 0x01, 0x02]), ([], 0x6A80))
        self.assertEqual(self.tx([0xFF, 0x0E, hi, lo]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xBA, hi, lo, 0x08]), ([1] * 8, 0x9000))


class At88Test(Session):
    card = "at88-1568=at88-1568.txt"

    def test_the_common_select_code_keeps_the_detected_type_and_the_code_is_presented(self):
        self.assertEqual(self.tx([0xFF, 0xCA, 0x01, 0x00, 0x01]), ([15], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xA4, 0x00, 0x00, 0x01, 0x09]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xCA, 0x01, 0x00, 0x01]), ([15], 0x9000))
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x00, 0x02, 0x12, 0x34]), ([], 0x9000))
        self.assertEqual(self.tx([0xFF, 0xB0, 0x00, 0x00, 0x02]), ([0xF0, 0xF0], 0x9000))
        # Erase key 1 by its key code (16: key 1, 6 bytes).
        key = rig.hex_bytes("102030405060")
        self.assertEqual(self.tx([0xFF, 0x20, 0x00, 0x16, 0x06] + key), ([], 0x9000))


if __name__ == "__main__":
    unittest.main()
