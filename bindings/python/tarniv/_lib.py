# SPDX-License-Identifier: MIT
"""The 45 exports of the TARNIV library, declared for ctypes from tarniv.h.

Every export uses the stdcall convention on 32-bit Windows except CT_version
and DEScrypt (cdecl); elsewhere there is one convention. The library is
TARNIV_LIB when that variable names a file; else the one installed under the
same prefix as this package (cmake --install puts the package in
PREFIX/lib/python3/dist-packages or PREFIX/lib/pythonX.Y/site-packages and the
library in PREFIX/lib), then sys.prefix/lib and /usr/local/lib, then the
system's usual search: libtarniv.so.0 on Linux, TARNIV.dll on Windows (next to
this package first).
"""
import ctypes
import ctypes.util
import os
import sys
from typing import Any, Dict, List, Optional, Tuple

c_int, c_uint, c_char_p = ctypes.c_int, ctypes.c_uint, ctypes.c_char_p
c_ubyte_p = ctypes.POINTER(ctypes.c_ubyte)
c_int_p = ctypes.POINTER(ctypes.c_int)
buf = ctypes.c_void_p  # any writable or readable byte buffer (ctypes arrays, bytes)

# name: (result, argument types, cdecl on 32-bit Windows)
PROTOTYPES: Dict[str, Tuple[Any, List[Any], bool]] = {
    # reader link
    "CT_open": (c_int, [c_char_p, c_int, c_int], False),
    "CT_close": (c_int, [c_int], False),
    "CT_version": (c_int, [c_int, c_ubyte_p, buf], True),
    "ICC_tsi_api": (c_int, [c_int, c_int, buf, c_ubyte_p, buf], False),
    "IsKeyInsert": (c_int, [c_char_p], False),
    "GetUsbOpenMode": (c_int, [c_int], False),
    "SetUsbOpenMode": (None, [c_int, c_int], False),
    # processor cards
    "ICC_reset": (c_int, [c_int, c_ubyte_p, buf], False),
    "ICC_present": (c_int, [c_int], False),
    "ICC_set_NAD": (None, [c_int, c_int], False),
    "ICC_tsi_apiT0": (c_int, [c_int, c_uint, buf, c_int_p, buf], False),
    "ICC_read_file": (c_int, [c_int, c_int, c_uint, buf], False),
    "ICC_write_file": (c_int, [c_int, c_int, c_uint, buf], False),
    # hexadecimal text
    "CHexToBin": (ctypes.c_void_p, [buf, c_char_p, c_int], False),
    "BinToCHex": (ctypes.c_void_p, [buf, buf, c_int], False),
    "ICC_tsi_apiVB": (c_int, [c_int, c_int, c_char_p, c_int_p, buf], False),
    "ICC_tsi_apiT0VB": (c_int, [c_int, c_int, c_char_p, c_int_p, buf], False),
    "ICC_resetVB": (c_int, [c_int, c_int_p, buf], False),
    "SingleDESVB": (c_int, [c_int, c_char_p, c_int, c_char_p, buf], False),
    "TripleDESVB": (c_int, [c_int, c_char_p, c_int, c_char_p, buf], False),
    "SingleMACVB": (c_int, [c_char_p, c_char_p, c_int, c_char_p, buf], False),
    "TripleMACVB": (c_int, [c_char_p, c_char_p, c_int, c_char_p, buf], False),
    "SHA1VB": (c_int, [c_char_p, c_int, buf], False),
    # memory cards
    "MEM_Reset": (c_int, [c_int, c_ubyte_p, buf], False),
    "MEM_GetType": (c_int, [c_int, c_ubyte_p], False),
    "MEM_SetType": (c_int, [c_int, c_int], False),
    "MEM_read_bin": (c_int, [c_int, c_int, c_int, buf], False),
    "MEM_write_bin": (c_int, [c_int, c_int, c_int, buf], False),
    "MEM_read_bin_p": (c_int, [c_int, c_int, c_int, buf], False),
    "MEM_write_bin_p": (c_int, [c_int, c_int, c_int, buf], False),
    "MEM_read_bit": (c_int, [c_int, c_int, c_int, buf], False),
    "MEM_write_bit": (c_int, [c_int, c_int, c_int, buf], False),
    "MEM_erase_bit": (c_int, [c_int, c_int], False),
    "MEM_verify": (c_int, [c_int, c_int, buf], False),
    "MEM_change_pin": (c_int, [c_int, c_int, buf, buf], False),
    "MEM_AT1608_Auth": (c_int, [c_int, buf, buf], False),
    "MEM_AT88_SetFusepin": (c_int, [c_int], False),
    # cryptographic utilities
    "DESsubkey": (None, [buf, buf], False),
    "DEScrypt": (None, [buf, buf, buf], True),
    "DESdecrypt": (None, [buf, buf, buf], False),
    "SingleDES": (c_int, [c_int, buf, c_uint, buf, buf], False),
    "TripleDES": (c_int, [c_int, buf, c_uint, buf, buf], False),
    "SingleMAC": (c_int, [buf, buf, c_uint, buf, buf], False),
    "TripleMAC": (c_int, [buf, buf, c_uint, buf, buf], False),
    "SHA1": (None, [buf, c_int, buf], False),
}


_SONAMES = ("libtarniv.so.0", "libtarniv.so")


def _prefix_dirs() -> List[str]:
    """Library folders of the prefixes this package may have been installed with."""
    here = os.path.dirname(os.path.abspath(__file__))
    dirs: List[str] = []
    # PREFIX/lib/python3/dist-packages/tarniv or PREFIX/lib/pythonX.Y/site-packages/tarniv
    parts = here.split(os.sep)
    for marker in ("dist-packages", "site-packages"):
        if marker in parts:
            at = len(parts) - 1 - parts[::-1].index(marker)
            lib = os.sep.join(parts[:at - 1])  # PREFIX/lib (or lib64, lib/<triplet>)
            prefix = os.path.dirname(lib)
            dirs += [lib, os.path.join(prefix, "lib"), os.path.join(prefix, "lib64")]
    dirs += [os.path.join(sys.prefix, "lib"), "/usr/local/lib"]
    seen: List[str] = []
    for d in dirs:
        if d and d not in seen:
            seen.append(d)
    return seen


def _candidates() -> List[str]:
    """Where the library is looked for, in order."""
    explicit = os.environ.get("TARNIV_LIB")
    if explicit:
        return [explicit]
    if sys.platform == "win32":
        here = os.path.dirname(os.path.abspath(__file__))
        return [os.path.join(here, "TARNIV.dll"), "TARNIV.dll"]
    installed = [os.path.join(d, name) for d in _prefix_dirs() for name in _SONAMES]
    found = ctypes.util.find_library("tarniv")
    return [p for p in installed if os.path.exists(p)] + [name for name in (found,) + _SONAMES if name]


class Library:
    """The loaded library: one attribute per export, typed as in tarniv.h.

    `path` is the file that was loaded. Calls go straight to the C functions:
    they take ctypes arguments and return the C results (status words).
    """

    path: str

    def __init__(self, path: Optional[str] = None) -> None:
        """Loads the library from `path`, or from the first place that has it (see the module)."""
        errors = []
        for candidate in [path] if path else _candidates():
            try:
                self._load(candidate)
                self.path = candidate
                return
            except OSError as e:
                errors.append(f"{candidate}: {e}")
        raise OSError("cannot load the TARNIV library (set TARNIV_LIB to its path): " + "; ".join(errors))

    def __getattr__(self, name: str) -> Any:
        # Only reached for names that are not exports: the exports are set in _load.
        raise AttributeError(f"the TARNIV library has no export {name!r}")

    def _load(self, path: str) -> None:
        cdecl = ctypes.CDLL(path)
        # 32-bit Windows: the callee-pops exports need WinDLL's convention.
        stdcall = cdecl
        if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
            stdcall = getattr(ctypes, "WinDLL")(path)
        for name, (result, args, is_cdecl) in PROTOTYPES.items():
            fn = getattr(cdecl if is_cdecl else stdcall, name)
            fn.restype = result
            fn.argtypes = args
            setattr(self, name, fn)


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use (TARNIV_LIB, the install prefix, the usual search)."""
    global _library
    if _library is None:
        _library = Library()
    return _library
