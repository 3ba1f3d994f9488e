// SPDX-License-Identifier: MIT
// P/Invoke declarations of the TARNIV library, from tarniv.h: all 45 exports.
//
// On Windows the library is TARNIV.dll (next to the application); on Linux
// libtarniv.so (Mono and .NET look for "libtarniv.so" on the library path).
// Every export is stdcall on 32-bit Windows except CT_version and DEScrypt
// (cdecl); on 64-bit Windows and on Linux the convention is the platform's one.
//
// Buffers: byte arrays are passed as they are and must hold the sizes of the
// header (a reply buffer 255 bytes, 256 for ICC_tsi_apiT0; a DES schedule 768;
// the data of SingleDES/TripleDES/SingleMAC/TripleMAC room for the padding,
// which is written into it). Text outputs are StringBuilders whose capacity
// holds the text and its terminating zero (511 for ICC_tsi_apiVB, 513 for
// ICC_tsi_apiT0VB, 41 for SHA1VB, 17 for the MACs, 2001 for SingleDESVB).
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Tarniv
{
    public static class Status
    {
        public const int Ok = 0x9000;
        public const int Failed = 0xFFFF;        // bad handle, link failure, caught fault
        public const int NoAnswer = 0x6FF0;      // unexpected answer / not offered for the card
        public const int UnknownCard = 0x6F00;
        public const int WrongLength = 0x6700;
        public const int BadParameter = 0x6A86;  // key code or length refused
        public const int BadAddress = 0x6B00;
        public const int EndOfData = 0x6282;
        public const int WriteFailed = 0x6581;
        public const int Blocked = 0x6983;       // no attempts left
    }

    public static class NativeMethods
    {
        const string Lib = "tarniv";
        const CallingConvention Std = CallingConvention.StdCall;
        const CallingConvention C = CallingConvention.Cdecl;

        // ---- Reader link ----
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int CT_open(string portName, int speedOrMode, int parity);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int CT_close(int handle);
        [DllImport(Lib, CallingConvention = C, ExactSpelling = true)]
        public static extern int CT_version(int handle, out byte replyLength, [Out] byte[] reply);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int ICC_tsi_api(int handle, int commandLength, byte[] command, out byte replyLength,
                                             [Out] byte[] reply);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int IsKeyInsert(string portName);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int GetUsbOpenMode(int keyNumber);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern void SetUsbOpenMode(int keyNumber, int mode);

        // ---- Processor cards ----
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int ICC_reset(int handle, out byte replyLength, [Out] byte[] reply);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int ICC_present(int handle);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern void ICC_set_NAD(int handle, int nodeAddress);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int ICC_tsi_apiT0(int handle, uint commandLength, byte[] command, out int replyLength,
                                               [Out] byte[] reply);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int ICC_read_file(int handle, int offset, uint length, [Out] byte[] data);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int ICC_write_file(int handle, int offset, uint length, byte[] data);

        // ---- Hexadecimal text ----
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern IntPtr CHexToBin([Out] byte[] bytes, string text, int textLength);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern IntPtr BinToCHex(StringBuilder text, byte[] bytes, int count);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ICC_tsi_apiVB(int handle, int ignored, string commandText, out int replyTextLength,
                                               StringBuilder replyText);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ICC_tsi_apiT0VB(int handle, int ignored, string commandText, out int replyTextLength,
                                                 StringBuilder replyText);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ICC_resetVB(int handle, out int replyTextLength, StringBuilder replyText);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int SingleDESVB(int mode, string keyText, int dataTextLength, string dataText,
                                             StringBuilder resultText);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int TripleDESVB(int mode, string keyText, int dataTextLength, string dataText,
                                             StringBuilder resultText);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int SingleMACVB(string keyText, string ivText, int dataTextLength, string dataText,
                                             StringBuilder macText);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int TripleMACVB(string keyText, string ivText, int dataTextLength, string dataText,
                                             StringBuilder macText);
        [DllImport(Lib, CallingConvention = Std, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int SHA1VB(string dataText, int ignored, StringBuilder digestText);

        // ---- Memory cards ----
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_Reset(int handle, out byte length, [Out] byte[] answer);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_GetType(int handle, out byte typeCode);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_SetType(int handle, int typeCode);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_read_bin(int handle, int address, int length, [Out] byte[] buffer);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_write_bin(int handle, int address, int length, byte[] data);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_read_bin_p(int handle, int address, int length, [Out] byte[] buffer);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_write_bin_p(int handle, int address, int length, byte[] data);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_read_bit(int handle, int bitAddress, int count, [Out] byte[] bits);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_write_bit(int handle, int bitAddress, int count, byte[] bits);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_erase_bit(int handle, int bitAddress);
        // On 0x9000 the library writes the attempts left into code[0].
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_verify(int handle, int keyCode, [In, Out] byte[] code);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_change_pin(int handle, int keyCode, byte[] oldCode, byte[] newCode);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_AT1608_Auth(int handle, byte[] hostRandom, byte[] secretSeed);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int MEM_AT88_SetFusepin(int value);

        // ---- Cryptographic utilities ----
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern void DESsubkey([Out] byte[] schedule, byte[] key);
        [DllImport(Lib, CallingConvention = C, ExactSpelling = true)]
        public static extern void DEScrypt(byte[] schedule, [Out] byte[] output, byte[] input);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern void DESdecrypt(byte[] schedule, [Out] byte[] output, byte[] input);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int SingleDES(int mode, byte[] key, uint length, [In, Out] byte[] data, [Out] byte[] output);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int TripleDES(int mode, byte[] key, uint length, [In, Out] byte[] data, [Out] byte[] output);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int SingleMAC(byte[] key, byte[] iv, uint length, [In, Out] byte[] data, [Out] byte[] mac);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern int TripleMAC(byte[] key, byte[] iv, uint length, [In, Out] byte[] data, [Out] byte[] mac);
        [DllImport(Lib, CallingConvention = Std, ExactSpelling = true)]
        public static extern void SHA1(byte[] data, int length, [Out] byte[] digest);
    }
}
