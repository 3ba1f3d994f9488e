# SPDX-License-Identifier: MIT
"""The declarations for callers (Python, C#, Visual Basic) agree with tarniv.h:
the same 45 names, the same number of arguments, a pointer where the header
has a pointer and a value where it has a value, no result where it has void,
and the C convention exactly for CT_version and DEScrypt.

    python3 bindings_match_header.py SOURCE_DIR
"""
import os
import re
import sys
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")


def read(*path):
    with open(os.path.join(SOURCE, *path), encoding="utf-8") as f:
        return f.read()


def header():
    """name -> (returns a value, cdecl, [argument is a pointer, ...])"""
    found = {}
    for result, conv, name, args in re.findall(
            r"^TARNIV_API\s+([^\n]*?)\s*(TARNIV_STDCALL|TARNIV_CDECL)\s*(\w+)\((.*?)\);", read("include", "tarniv.h"),
            re.S | re.M):
        pointers = ["*" in a for a in args.split(",") if a.strip()]
        found[name] = (result.strip() != "void", conv == "TARNIV_CDECL", pointers)
    return found


class Bindings(unittest.TestCase):
    def setUp(self):
        self.header = header()
        self.assertEqual(len(self.header), 45)
        self.assertEqual({n for n, (_, cdecl, _) in self.header.items() if cdecl}, {"CT_version", "DEScrypt"})

    def compare(self, binding, declared):
        self.assertEqual(sorted(declared), sorted(self.header), f"{binding}: the names")
        for name, got in declared.items():
            with self.subTest(binding=binding, export=name):
                self.assertEqual(got, self.header[name])

    def test_python(self):
        sys.path.insert(0, os.path.join(SOURCE, "bindings", "python"))
        from tarniv import _lib
        declared = {}
        for name, (result, args, cdecl) in _lib.PROTOTYPES.items():
            pointers = [a is not _lib.c_int and a is not _lib.c_uint for a in args]
            declared[name] = (result is not None, cdecl, pointers)
        self.compare("Python", declared)

    def test_csharp(self):
        text = read("bindings", "csharp", "Tarniv.cs")
        declared = {}
        for conv, result, name, args in re.findall(
                r"\[DllImport\(Lib, CallingConvention = (\w+)[^\]]*\]\s*public static extern (\w+) (\w+)\((.*?)\);",
                text, re.S):
            args = re.sub(r"\[[^\]]*\]", "", args)  # [In, Out] and the like
            pointers = [not re.match(r"\s*(int|uint) \w+\s*$", a) for a in args.split(",") if a.strip()]
            declared[name] = (result != "void", conv == "C", pointers)
        self.compare("C#", declared)

    def test_visual_basic(self):
        text = read("bindings", "vb", "TARNIV.bas")
        vba7, legacy = text.split("#Else")
        win64 = vba7[vba7.index("#If Win64"):]

        def parse(part):
            declared = {}
            for kind, name, args in re.findall(r'Declare (?:PtrSafe )?(Function|Sub) (\w+) Lib "TARNIV.dll" \((.*?)\)',
                                               part):
                pointers = [not re.match(r"\s*ByVal \w+ As Long\s*$", a) for a in args.split(",") if a.strip()]
                declared[name] = (kind == "Function", False, pointers)
            return declared

        for branch, part, cdecl_too in (("VBA7", vba7, True), ("VB6", legacy, False)):
            declared = parse(part)
            # The C-convention exports: only where there is one convention (64-bit).
            self.assertEqual("CT_version" in declared, cdecl_too, branch)
            if cdecl_too:
                for name in ("CT_version", "DEScrypt"):
                    self.assertIn(name, parse(win64))
                    declared[name] = declared[name][:1] + (True,) + declared[name][2:]
            else:
                declared.update({n: self.header[n] for n in ("CT_version", "DEScrypt")})
            self.compare("Visual Basic " + branch, declared)
        self.assertNotIn("PtrSafe", legacy)


if __name__ == "__main__":
    unittest.main()
