// SPDX-License-Identifier: MIT
// The C# declarations against the real library and a tarniv-emu reader with
// the sample SLE4442-kind card (code 12 34 56): a wrong signature shows as a
// wrong answer or a crash here, not only to the eye.
using System;
using System.Text;
using Tarniv;

static class Check
{
    static int passed, failed;

    static void Expect(string what, bool ok)
    {
        Console.WriteLine((ok ? "ok: " : "FAILED: ") + what);
        if (ok) ++passed; else ++failed;
    }

    static string Hex(byte[] b, int n) { return BitConverter.ToString(b, 0, n).Replace("-", ""); }

    // The example of the README, as it stands there.
    static string ReadmeExample(string port)
    {
        int h = NativeMethods.CT_open(port, 9600, 'E');
        byte type;
        byte[] data = new byte[16];
        int sw = NativeMethods.MEM_GetType(h, out type);      // detects the card: 10
        if (sw == Status.Ok) sw = NativeMethods.MEM_read_bin(h, 0x20, data.Length, data);
        NativeMethods.CT_close(h);
        return string.Format("type {0}, status {1:X4}, {2}", type, sw, Encoding.ASCII.GetString(data));
    }

    static int Main(string[] args)
    {
        // Utilities: the cdecl DEScrypt beside the stdcall calls, and their text twins.
        byte[] schedule = new byte[768], block = new byte[8], digest = new byte[20];
        NativeMethods.DESsubkey(schedule, new byte[] { 0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1 });
        NativeMethods.DEScrypt(schedule, block, new byte[] { 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF });
        Expect("DESsubkey + DEScrypt", Hex(block, 8) == "85E813540F0AB405");
        NativeMethods.SHA1(Encoding.ASCII.GetBytes("abc"), 3, digest);
        Expect("SHA1", Hex(digest, 20) == "A9993E364706816ABA3E25717850C26C9CD0D89D");
        var text = new StringBuilder(2001);
        Expect("SHA1VB", NativeMethods.SHA1VB("616263", 0, text) == 1 && text.ToString() == Hex(digest, 20));
        int n = NativeMethods.SingleDESVB(1, "133457799BBCDFF1", 16, "0123456789ABCDEF", text);
        Expect("SingleDESVB", n == 8 && text.ToString() == "85E813540F0AB405");
        byte[] data = new byte[16], output = new byte[16];
        Encoding.ASCII.GetBytes("abc").CopyTo(data, 0);
        Expect("SingleDES pads in place", NativeMethods.SingleDES(1, new byte[8], 3, data, output) == 8 &&
               data[3] == 0x80);

        Expect("the README example", ReadmeExample(args[0]) == "type 10, status 9000, TARNIV SAMPLE CA");

        // A reader session.
        int h = NativeMethods.CT_open(args[0], 9600, 'E');
        Expect("CT_open", h != -1);
        byte len;
        byte[] reply = new byte[256];
        Expect("CT_version (cdecl)", NativeMethods.CT_version(h, out len, reply) == Status.Ok && len == 34 &&
               Encoding.ASCII.GetString(reply, 0, len) == "VELMORANDE SYSTEM CO.,LTD.01-11-27");
        int textLength;
        Expect("ICC_tsi_apiVB", NativeMethods.ICC_tsi_apiVB(h, 0, "8019000000", out textLength, text) == Status.Ok &&
               textLength == 68 && text.ToString() == Hex(reply, 34));
        byte type;
        Expect("MEM_GetType", NativeMethods.MEM_GetType(h, out type) == Status.Ok && type == 10);
        Expect("MEM_read_bin", NativeMethods.MEM_read_bin(h, 0x20, 16, reply) == Status.Ok &&
               Encoding.ASCII.GetString(reply, 0, 16) == "TARNIV SAMPLE CA");
        byte[] code = { 0, 0, 0 };
        Expect("MEM_verify, wrong code", NativeMethods.MEM_verify(h, 3, code) == 0x63C2);
        code = new byte[] { 0x12, 0x34, 0x56 };
        Expect("MEM_verify, right code", NativeMethods.MEM_verify(h, 3, code) == Status.Ok && code[0] == 3);
        byte[] hello = Encoding.ASCII.GetBytes("Hello");
        Expect("MEM_write_bin", NativeMethods.MEM_write_bin(h, 0x30, 5, hello) == Status.Ok);
        Expect("MEM_read_bin after the write", NativeMethods.MEM_read_bin(h, 0x30, 5, reply) == Status.Ok &&
               Encoding.ASCII.GetString(reply, 0, 5) == "Hello");
        Expect("MEM_read_bin out of range", NativeMethods.MEM_read_bin(h, 0x100, 1, reply) == Status.BadAddress);
        Expect("CT_close", NativeMethods.CT_close(h) == 0);
        Expect("CT_close again", NativeMethods.CT_close(h) == -1);
        Expect("ICC_tsi_api on the closed handle",
               NativeMethods.ICC_tsi_api(h, 5, new byte[] { 0x80, 0x19, 0, 0, 0 }, out len, reply) == Status.Failed);
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
