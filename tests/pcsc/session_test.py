# SPDX-License-Identifier: MIT
"""Card sessions through pyscard, pcscd and the driver: a processor card by
the T=0 exchange, an SLE4442-kind card by the storage-card commands, and the
card image afterwards holding exactly what the session wrote."""
import unittest

import rig
from rig import transmit

from smartcard.System import readers
from smartcard.scard import SCARD_RESET_CARD


class ProcessorCardTest(rig.CardSession):
    readers_config = [("TARNIV Processor", ["processor"], "")]

    def test_the_answer_to_reset_is_the_cards_own(self):
        self.assertEqual(self.connection.getATR(), rig.hex_bytes("3B 04 54 4E 56 31"))
        self.connection.reconnect(disposition=SCARD_RESET_CARD)
        self.assertEqual(self.connection.getATR(), rig.hex_bytes("3B 04 54 4E 56 31"))

    def test_a_command_longer_than_255_bytes_and_a_256_byte_reply(self):
        data = [(i * 7 + 3) & 0xFF for i in range(300)]
        # WRITE BINARY with an extended length: 307 bytes in all.
        command = [0x00, 0xD0, 0x01, 0x00, 0x00, 0x01, 0x2C] + data
        self.assertEqual(transmit(self.connection, command), ([], 0x9000))
        reply, sw = transmit(self.connection, [0x00, 0xB0, 0x01, 0x00, 0x00])
        self.assertEqual(sw, 0x9000)
        self.assertEqual(reply, data[:256])
        reply, sw = transmit(self.connection, [0x00, 0xB0, 0x02, 0x00, 0x2C])
        self.assertEqual((reply, sw), (data[256:], 0x9000))

    def test_replies_of_every_length_around_the_exchange_limit(self):
        for le in (1, 252, 253, 254, 255):
            reply, sw = transmit(self.connection, [0x00, 0xB0, 0x00, 0x00, le])
            self.assertEqual((len(reply), sw), (le, 0x9000), le)

    def test_the_cards_own_refusals_come_through_and_class_ff_goes_to_the_card(self):
        self.assertEqual(transmit(self.connection, [0x00, 0xB0, 0x7F, 0xFF, 0x10])[1], 0x6B00)
        self.assertEqual(transmit(self.connection, [0x00, 0x84, 0x00, 0x00, 0x08])[1], 0x6D00)
        self.assertEqual(transmit(self.connection, [0xFF, 0xB0, 0x00, 0x00, 0x10])[1], 0x6E00)


class Sle4442Test(rig.CardSession):
    readers_config = [("TARNIV Memory", ["sle4442=sle4442.txt"], "")]

    def test_the_readme_example(self):
        import contextlib
        import io
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            reader = [r for r in readers() if str(r) == "TARNIV Memory 00 00"][0]
            connection = reader.createConnection()
            connection.connect()
            data, sw1, sw2 = connection.transmit([0xFF, 0xB0, 0x00, 0x20, 0x10])  # READ BINARY 0x20, 16 bytes
            print(bytes(data), hex(sw1 << 8 | sw2))                              # b'TARNIV SAMPLE CA' 0x9000
            data, sw1, sw2 = connection.transmit([0xFF, 0x20, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56])  # VERIFY
            print(hex(sw1 << 8 | sw2))                                           # 0x9000 (0x63c2: wrong, 2 left)
            connection.disconnect()
        self.assertEqual(out.getvalue(), "b'TARNIV SAMPLE CA' 0x9000\n0x9000\n")

    def test_protection_bits(self):
        c = self.connection
        self.assertEqual(transmit(c, [0xFF, 0xB2, 0x00, 0x00, 0x06]), ([0, 0, 0, 0, 1, 1], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xB2, 0x00, 0x1F, 0x02])[1], 0x6282)

    def test_commands_the_type_does_not_serve_or_that_are_malformed(self):
        c = self.connection
        cases = [
            ([0xFF, 0xBA, 0x00, 0x00, 0x08], 0x6A81),                # bits: types 11 to 18
            ([0xFF, 0x82, 0x00, 0x00, 0x10] + [0] * 16, 0x6A81),     # authentication: type 21
            ([0xFF, 0x20, 0x00, 0x00, 0x02, 0x12, 0x34], 0x6700),    # a 2-byte code for a 3-byte one
            ([0xFF, 0x20, 0x00, 0x02, 0x02, 0x12, 0x34], 0x6A86),    # key code 2: not this type's
            ([0xFF, 0xB0, 0x01, 0x00, 0x01], 0x6B00),                # past the card
            ([0xFF, 0xB0, 0x00, 0xF8, 0x10], 0x6282),                # runs past the end
            ([0xFF, 0xA4, 0x00, 0x00, 0x01, 0x03], 0x6A80),          # no such card-type code
            ([0xFF, 0x99, 0x00, 0x00], 0x6D00),
            ([0x00, 0xB0, 0x00, 0x00, 0x10], 0x6E00),                # no card commands on a memory card
        ]
        for apdu, sw in cases:
            self.assertEqual(transmit(c, apdu), ([], sw), bytes(apdu).hex())

    def test_selected_type_and_back(self):
        c = self.connection
        # The 24C16 kind selected by the common code, the TARNIV code, then back.
        self.assertEqual(transmit(c, [0xFF, 0xA4, 0x00, 0x00, 0x01, 0x01]), ([], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xCA, 0x01, 0x00, 0x01]), ([8], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xA4, 0x00, 0x01, 0x01, 0x0A]), ([], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xB0, 0x00, 0x20, 0x06]), (list(b"TARNIV"), 0x9000))


class Sle4442SessionTest(unittest.TestCase):
    """One session, then the card image read after the emulator saved it."""

    def setUp(self):
        self.rig = rig.Rig([("TARNIV Memory", ["sle4442=sle4442.txt"], "")])
        self.rig.reader_names()
        self.connection = readers()[0].createConnection()
        self.connection.connect()

    def tearDown(self):
        self.rig.stop()

    def test_a_session_read_wrong_code_right_code_write_read_back_and_the_image(self):
        c = self.connection
        self.assertEqual(transmit(c, [0xFF, 0xB0, 0x00, 0x20, 0x10]), (list(b"TARNIV SAMPLE CA"), 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xB6, 0x00, 0x00, 0x01]), ([3], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0x20, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00]), ([], 0x63C2))
        self.assertEqual(transmit(c, [0xFF, 0xB6, 0x00, 0x00, 0x01]), ([2], 0x9000))
        # Written before the code: refused by the card, nothing changes.
        self.assertEqual(transmit(c, [0xFF, 0xD6, 0x00, 0x30, 0x02, 0x01, 0x02])[1], 0x6581)
        self.assertEqual(transmit(c, [0xFF, 0x20, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56]), ([], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xB6, 0x00, 0x00, 0x01]), ([3], 0x9000))
        # pcscd's polling asks for presence meanwhile (every quarter second):
        # the presented code and the card type outlive it.
        rig.time.sleep(0.6)
        self.assertEqual(transmit(c, [0xFF, 0xD6, 0x00, 0x30, 0x05] + list(b"Hello")), ([], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xD0, 0x00, 0xF0, 0x02, 0xAB, 0xCD]), ([], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xB0, 0x00, 0x30, 0x05]), (list(b"Hello"), 0x9000))
        whole, sw = transmit(c, [0xFF, 0xB0, 0x00, 0x00, 0x00])
        self.assertEqual((len(whole), sw), (256, 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xCA, 0x01, 0x00, 0x00]), ([10], 0x9000))
        self.assertEqual(transmit(c, [0xFF, 0xCA, 0x00, 0x00, 0x00]), (rig.hex_bytes("A2131091"), 0x9000))
        c.disconnect()
        emu = self.rig.emulators[0]
        self.rig.stop()  # the emulator saves the card on its way out
        memory = rig.image_block(emu.images["sle4442"], "memory")
        self.assertEqual(memory, whole)
        expected = rig.image_block(rig.os.path.join(rig.SAMPLES, "sle4442.txt"), "memory")
        expected[0x30:0x35] = list(b"Hello")
        expected[0xF0:0xF2] = [0xAB, 0xCD]
        self.assertEqual(memory, expected)


if __name__ == "__main__":
    unittest.main()
