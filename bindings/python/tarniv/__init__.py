# SPDX-License-Identifier: MIT
"""Python access to the TARNIV smart-card reader library (ctypes).

    import tarniv
    with tarniv.Reader("/dev/ttyUSB0") as reader:     # or "COM3", "usb0"
        card_type = reader.card_type()                # detects a memory card
        data = reader.read(0x20, 16)                  # bytes
    tarniv.sha1(b"abc").hex()

Calls that return a status word raise CardError unless it is 0x9000; the error
carries the status word (`.status`) and its meaning in words (`.words`).
The raw exports, typed as in tarniv.h, are `tarniv.library().CT_open` etc.
The library is found through TARNIV_LIB (a path) when set, else under the
prefix the package was installed with, else the usual search.

A Reader may be used from several threads: the library runs the calls on one
reader one at a time, each whole; after close() from another thread the
calls still waiting in the library raise CardError with status 0xFFFF, later
ones ValueError. One dropped without close() closes its port when it is
collected and warns with a ResourceWarning.
"""
import ctypes
import warnings
from typing import Any, List, Optional, Tuple, Union

from ._lib import Library, library

__version__ = "0.1.0"

__all__ = ["Reader", "CardError", "status_words", "library", "Library", "is_key_inserted",
           "get_usb_open_mode", "set_usb_open_mode", "set_fuse_pin", "des", "triple_des",
           "mac", "triple_mac", "sha1", "des_block", "__version__"]

# What the calls take as bytes: bytes, bytearray, memoryview, or a list of ints.
BytesLike = Union[bytes, bytearray, memoryview, List[int]]

SW_OK = 0x9000
SW_FAILED = 0xFFFF
SW_NO_ANSWER = 0x6FF0
SW_UNKNOWN_CARD = 0x6F00
SW_WRONG_LENGTH = 0x6700
SW_BAD_PARAMETER = 0x6A86
SW_BAD_ADDRESS = 0x6B00
SW_END_OF_DATA = 0x6282
SW_WRITE_FAILED = 0x6581
SW_BLOCKED = 0x6983
SW_ATTEMPTS_BASE = 0x63C0

# Memory-card type codes (Reader.card_type(), Reader.set_card_type()).
TYPE_24C16 = 8
TYPE_SLE4428 = 9
TYPE_SLE4442 = 10
TYPE_416BIT = 11
TYPE_128BIT = 12
TYPE_128BIT_B = 13
TYPE_AT88_14 = 14
TYPE_AT88_1568 = 15
TYPE_AT88_16 = 16
TYPE_AT88_17 = 17
TYPE_AT88_16384 = 18
TYPE_24C64 = 19
TYPE_DATAFLASH = 20
TYPE_AT1608 = 21
TYPE_UNKNOWN = 255


def key_code(which: int, length: int) -> int:
    """A key code for Reader.verify(): high nibble which code, low nibble its length in bytes."""
    return (which & 0x0F) << 4 | (length & 0x0F)


KEY_SLE4428 = 0x02
KEY_SLE4442 = 0x03
KEY_416BIT_CODE = 0x02
KEY_416BIT_ERASE = 0x14
KEY_AT88_CODE = 0x02

_WORDS = {
    0x9000: "success",
    0xFFFF: "no valid answer from the reader (bad handle or link failure)",
    0x6FF0: "the card or reader did not answer as expected, or the card type does not offer this",
    0x6F00: "card type not recognised",
    0x6F01: "no card in the reader",
    0x6700: "wrong length",
    0x6A86: "parameter refused (key code or length)",
    0x6B00: "address out of range",
    0x6282: "end of data: the range runs past the end",
    0x6581: "write failed: the data did not read back as written",
    0x6983: "code blocked: no attempts left",
    0x6982: "security status not satisfied",
    0x6984: "reference data not usable",
    0x6985: "conditions of use not satisfied",
    0x6A80: "incorrect data",
    0x6A81: "function not supported",
    0x6A82: "file not found",
    0x6A84: "not enough memory in the file",
    0x6A88: "reference data not found",
    0x6D00: "instruction not supported",
    0x6E00: "class not supported",
    0x6400: "execution error",
}
_CLASS_WORDS = {0x62: "warning from the card", 0x63: "warning from the card", 0x64: "execution error on the card",
                0x65: "execution error on the card", 0x67: "wrong length", 0x68: "class function not supported",
                0x69: "command not allowed", 0x6A: "wrong parameters", 0x6B: "wrong parameters"}


def status_words(status: int) -> str:
    """What a status word means, in words."""
    status &= 0xFFFF
    sw1, sw2 = status >> 8, status & 0xFF
    if status & 0xFFF0 == 0x63C0:
        n = status & 0x0F
        return f"wrong code, {n} attempt{'' if n == 1 else 's'} left"
    if status in _WORDS:
        return _WORDS[status]
    if sw1 == 0x61:
        return f"{sw2} more reply bytes available"
    if sw1 == 0x6C:
        return f"wrong length, the card has {sw2 or 256} bytes"
    if sw1 == 0x00:
        return "the reader sent no status (short block)"
    return _CLASS_WORDS.get(sw1, "card status")


class CardError(Exception):
    """A call answered with a status word other than 0x9000.

    `status` is the status word (0x63C2 ...), `words` its meaning, `call` the
    export that answered it.
    """

    status: int
    words: str
    call: str

    def __init__(self, status: int, call: str = "") -> None:
        """The error for `status` from the export named `call`."""
        self.status = status & 0xFFFF
        self.words = status_words(self.status)
        self.call = call
        super().__init__(f"{call + ': ' if call else ''}status 0x{self.status:04X} {self.words}")

    @property
    def text(self) -> str:
        """The status word's meaning (the same as `words`)."""
        return self.words

    @property
    def attempts_left(self) -> Optional[int]:
        """For a wrong code (0x63Cn) the attempts left, n; None for any other status."""
        return self.status & 0x0F if self.status & 0xFFF0 == SW_ATTEMPTS_BASE else None


def _check(status: int, call: str) -> None:
    if status & 0xFFFF != SW_OK:
        raise CardError(status, call)


def _bytes(data: BytesLike) -> bytes:
    return bytes(data)


class Reader:
    """One open reader: a serial port ("/dev/ttyUSB0", "COM3") or a USB key
    ("usb0", where speed_or_mode is the open mode). Use it in a with block, or
    call close(). Calls from several threads run one at a time, each whole.
    A Reader collected while still open is closed then, with a ResourceWarning."""

    handle: Optional[int]
    port: str

    def __init__(self, port: str, speed_or_mode: int = 9600, parity: Union[str, int, None] = "E",
                 lib: Optional[Library] = None) -> None:
        """Opens the reader; OSError when it cannot be opened (CT_open answered -1)."""
        self.handle = None
        self._lib = lib or library()
        parity_code = ord(parity) if isinstance(parity, str) and parity else int(parity or 0)
        handle = self._lib.CT_open(port.encode(), speed_or_mode, parity_code)
        if handle == -1:
            raise OSError(f"cannot open the reader on {port}")
        self.handle = handle
        self.port = port

    def __enter__(self) -> "Reader":
        """The reader itself; the with block closes it."""
        return self

    def __exit__(self, *exc: Any) -> None:
        """Closes the reader; exceptions pass on."""
        self.close()

    def __del__(self) -> None:
        # A reader nobody closed would keep its port locked for the life of
        # the process: close it here, and say so, as open files do.
        if getattr(self, "handle", None) is not None:
            warnings.warn(f"unclosed tarniv.Reader on {self.port}", ResourceWarning, stacklevel=2)
            try:
                self.close()
            except OSError:
                pass

    def close(self) -> None:
        """Releases the handle (also when the port refuses to close: OSError then)."""
        if self.handle is not None:
            handle, self.handle = self.handle, None
            if self._lib.CT_close(handle) != 0:
                raise OSError(f"closing the reader on {self.port} failed")

    def _h(self) -> int:
        if self.handle is None:
            raise ValueError("the reader is closed")
        return self.handle

    # ---- reader link and processor cards ----
    def version(self) -> bytes:
        """The reader's identification text, as bytes."""
        length, reply = ctypes.c_ubyte(), ctypes.create_string_buffer(256)
        _check(self._lib.CT_version(self._h(), ctypes.byref(length), reply), "CT_version")
        return reply.raw[:length.value]

    def transmit(self, command: BytesLike) -> bytes:
        """One command to the reader (1 to 255 bytes); the reply without SW1 SW2."""
        command = _bytes(command)
        length, reply = ctypes.c_ubyte(), ctypes.create_string_buffer(256)
        _check(self._lib.ICC_tsi_api(self._h(), len(command), command, ctypes.byref(length), reply), "ICC_tsi_api")
        return reply.raw[:length.value]

    def apdu(self, command: BytesLike) -> bytes:
        """A processor-card command of up to 505 bytes; a reply of up to 256 bytes."""
        command = _bytes(command)
        length, reply = ctypes.c_int(), ctypes.create_string_buffer(256)
        _check(self._lib.ICC_tsi_apiT0(self._h(), len(command), command, ctypes.byref(length), reply),
               "ICC_tsi_apiT0")
        return reply.raw[:length.value]

    def reset(self) -> bytes:
        """Resets the processor card; its answer to reset."""
        length, reply = ctypes.c_ubyte(), ctypes.create_string_buffer(256)
        _check(self._lib.ICC_reset(self._h(), ctypes.byref(length), reply), "ICC_reset")
        return reply.raw[:length.value]

    def present(self) -> bool:
        """True when a card is in the reader."""
        return int(self._lib.ICC_present(self._h())) & 0xFFFF == SW_OK

    def set_node_address(self, nad: int) -> None:
        """The node address of later frames: 0x12 or 0x13 (20 and 21 also set a reader setting)."""
        self._lib.ICC_set_NAD(self._h(), nad)

    def read_file(self, offset: int, length: int) -> bytes:
        """Reads the processor card's selected transparent file."""
        data = ctypes.create_string_buffer(max(length, 1))
        _check(self._lib.ICC_read_file(self._h(), offset, length, data), "ICC_read_file")
        return data.raw[:length]

    def write_file(self, offset: int, data: BytesLike) -> None:
        """Writes the processor card's selected transparent file at `offset`."""
        data = _bytes(data)
        _check(self._lib.ICC_write_file(self._h(), offset, len(data), data), "ICC_write_file")

    # ---- memory cards ----
    def card_type(self) -> int:
        """Detects the memory card; its type code (10 = SLE4442 kind, ...)."""
        code = ctypes.c_ubyte()
        _check(self._lib.MEM_GetType(self._h(), ctypes.byref(code)), "MEM_GetType")
        return code.value

    def set_card_type(self, code: int) -> None:
        """Stores a type code without looking at the card (types 14, 16, 17 only come this way)."""
        _check(self._lib.MEM_SetType(self._h(), code), "MEM_SetType")

    def memory_reset(self) -> bytes:
        """Detects and resets the memory card; its answer to reset."""
        length, reply = ctypes.c_ubyte(), ctypes.create_string_buffer(256)
        _check(self._lib.MEM_Reset(self._h(), ctypes.byref(length), reply), "MEM_Reset")
        return reply.raw[:length.value]

    def read(self, address: int, length: int) -> bytes:
        """Reads `length` memory-card bytes from `address`."""
        data = ctypes.create_string_buffer(max(length, 1))
        _check(self._lib.MEM_read_bin(self._h(), address, length, data), "MEM_read_bin")
        return data.raw[:length]

    def write(self, address: int, data: BytesLike) -> None:
        """Writes (and reads back) memory-card bytes."""
        data = _bytes(data)
        _check(self._lib.MEM_write_bin(self._h(), address, len(data), data), "MEM_write_bin")

    def read_protected(self, address: int, length: int) -> List[Tuple[int, bool]]:
        """Bytes with their protection flags: a list of (byte, writable) pairs."""
        pairs = ctypes.create_string_buffer(max(2 * length, 1))
        _check(self._lib.MEM_read_bin_p(self._h(), address, length, pairs), "MEM_read_bin_p")
        raw = pairs.raw[:2 * length]
        return [(raw[i], raw[i + 1] != 0) for i in range(0, len(raw), 2)]

    def write_protected(self, address: int, data: BytesLike) -> None:
        """Writes bytes and protects them for good."""
        data = _bytes(data)
        pairs = bytes(b for byte in data for b in (byte, 0))
        _check(self._lib.MEM_write_bin_p(self._h(), address, len(data), pairs), "MEM_write_bin_p")

    def read_bits(self, bit_address: int, count: int) -> bytes:
        """Card bits, one byte (0 or 1) per bit."""
        bits = ctypes.create_string_buffer(max(count, 1))
        _check(self._lib.MEM_read_bit(self._h(), bit_address, count, bits), "MEM_read_bit")
        return bits.raw[:count]

    def write_bits(self, bit_address: int, bits: BytesLike) -> None:
        """Writes card bits, one byte (0 or 1) per bit, from `bit_address`."""
        bits = _bytes(bits)
        _check(self._lib.MEM_write_bit(self._h(), bit_address, len(bits), bits), "MEM_write_bit")

    def erase_bit(self, bit_address: int) -> None:
        """Erases the unit (byte or word) that holds the bit; types 12, 13 write it and erase the byte after it."""
        _check(self._lib.MEM_erase_bit(self._h(), bit_address), "MEM_erase_bit")

    def verify(self, key_code: int, code: BytesLike) -> int:
        """Presents a code and returns the attempts left; a wrong code raises
        CardError (0x63Cn: n attempts left, 0x6983: none left)."""
        code = _bytes(code)
        buffer = ctypes.create_string_buffer(code, max(len(code), 1))
        _check(self._lib.MEM_verify(self._h(), key_code, buffer), "MEM_verify")
        # The library writes the attempts over the buffer's first byte: the
        # caller's bytes stay as they were, the buffer is this call's own.
        return buffer.raw[0]

    def change_code(self, key_code: int, old: BytesLike, new: BytesLike) -> None:
        """Presents the old code and writes the new one."""
        _check(self._lib.MEM_change_pin(self._h(), key_code, _bytes(old), _bytes(new)), "MEM_change_pin")

    def authenticate(self, host_random: BytesLike, secret_seed: BytesLike) -> None:
        """The challenge-response authentication of type 21 cards (8-byte random and seed)."""
        if len(host_random) != 8 or len(secret_seed) != 8:
            raise ValueError("host_random and secret_seed are 8 bytes each")
        _check(self._lib.MEM_AT1608_Auth(self._h(), _bytes(host_random), _bytes(secret_seed)), "MEM_AT1608_Auth")


# ---- USB keys and settings without a reader handle ----
def is_key_inserted(port: str) -> bool:
    """True when USB key `port` ("usbN") can be opened now."""
    return int(library().IsKeyInsert(port.encode())) == 1


def get_usb_open_mode(key_number: int) -> int:
    """Key N's entry in the open-mode table shared by every process (0 outside 1 to 8)."""
    return int(library().GetUsbOpenMode(key_number))


def set_usb_open_mode(key_number: int, mode: int) -> None:
    """Sets key N's entry in the shared open-mode table (keys 1 to 8)."""
    library().SetUsbOpenMode(key_number, mode)


def set_fuse_pin(value: int) -> None:
    """The AT88 cards' fuse-line level for every later call of the process (1 or 0)."""
    library().MEM_AT88_SetFusepin(value)


# ---- cryptographic utilities ----
def _padded(data: BytesLike, mac: bool) -> Tuple[Any, int, int]:
    # The library pads in place: the buffer gets room for the padding.
    data = _bytes(data)
    size = (len(data) // 8 + 1) * 8 if mac else -(-len(data) // 8) * 8
    return ctypes.create_string_buffer(data, max(size, 8)), len(data), size


def _key(key: BytesLike, size: int) -> bytes:
    key = _bytes(key)
    if len(key) != size:
        raise ValueError(f"the key is {size} bytes")
    return key


def des(key: BytesLike, data: BytesLike, encrypt: bool = True) -> bytes:
    """DES in ECB mode; data not a multiple of 8 bytes is padded 80 00 .."""
    buf, length, size = _padded(data, False)
    out = ctypes.create_string_buffer(max(size, 8))
    n = library().SingleDES(1 if encrypt else 0, _key(key, 8), length, buf, out)
    return out.raw[:n]


def triple_des(key: BytesLike, data: BytesLike, encrypt: bool = True) -> bytes:
    """Two-key triple DES (16-byte key) in ECB mode, padded as des()."""
    buf, length, size = _padded(data, False)
    out = ctypes.create_string_buffer(max(size, 8))
    n = library().TripleDES(1 if encrypt else 0, _key(key, 16), length, buf, out)
    return out.raw[:n & 0xFFFF]


def mac(key: BytesLike, data: BytesLike, iv: BytesLike = bytes(8)) -> bytes:
    """DES MAC (ISO/IEC 9797-1 algorithm 1, padding method 2) from the initial value iv."""
    buf, length, _ = _padded(data, True)
    out = ctypes.create_string_buffer(8)
    library().SingleMAC(_key(key, 8), _key(iv, 8), length, buf, out)
    return out.raw


def triple_mac(key: BytesLike, data: BytesLike, iv: BytesLike = bytes(8)) -> bytes:
    """Retail MAC (ISO/IEC 9797-1 algorithm 3, padding method 2), 16-byte key."""
    buf, length, _ = _padded(data, True)
    out = ctypes.create_string_buffer(8)
    library().TripleMAC(_key(key, 16), _key(iv, 8), length, buf, out)
    return out.raw


def sha1(data: BytesLike) -> bytes:
    """The 20-byte SHA-1 digest of `data`."""
    data = _bytes(data)
    out = ctypes.create_string_buffer(20)
    library().SHA1(data, len(data), out)
    return out.raw


def des_block(key: BytesLike, block: BytesLike, decrypt: bool = False) -> bytes:
    """One DES block through the engine's own calls (DESsubkey, DEScrypt/DESdecrypt)."""
    lib = library()
    schedule, out = ctypes.create_string_buffer(768), ctypes.create_string_buffer(8)
    lib.DESsubkey(schedule, _key(key, 8))
    block = _key(block, 8)
    (lib.DESdecrypt if decrypt else lib.DEScrypt)(schedule, out, block)
    return out.raw
