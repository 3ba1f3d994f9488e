// SPDX-License-Identifier: MIT
// A .NET way to use the TARNIV library over the raw declarations of Tarniv.cs:
// a Reader that owns one handle (IDisposable, closed by the finaliser too),
// methods that take and return byte arrays, and a CardException for every
// status word other than 0x9000. Compile it together with Tarniv.cs.
//
//     using (var reader = new Tarniv.Reader("COM3"))       // or "/dev/ttyUSB0", "usb0"
//     {
//         if (reader.CardType() == Tarniv.CardType.Sle4442)
//             Console.WriteLine(BitConverter.ToString(reader.Read(0x20, 16)));
//     }
//
// A Reader may be used from several threads: the library runs the calls on one
// handle one at a time, each whole; after Dispose from another thread the calls
// still waiting in the library fail with status 0xFFFF (a CardException), and
// later ones with ObjectDisposedException.
using System;

namespace Tarniv
{
    /// <summary>The memory-card type codes of tarniv.h (MEM_GetType, MEM_SetType).</summary>
    public static class CardType
    {
        public const int Eeprom24C16 = 8;
        public const int Sle4428 = 9;
        public const int Sle4442 = 10;
        public const int Protected416Bit = 11;
        public const int Memory128Bit = 12;
        public const int Memory128BitB = 13;
        public const int At88Variant14 = 14;
        public const int At88Bits1568 = 15;
        public const int At88Variant16 = 16;
        public const int At88Variant17 = 17;
        public const int At88Bits16384 = 18;
        public const int Eeprom24C64 = 19;
        public const int DataFlash = 20;
        public const int At1608 = 21;
        public const int Unknown = 255;
    }

    /// <summary>Key codes of MEM_verify and MEM_change_pin: high nibble which code, low nibble its length.</summary>
    public static class KeyCode
    {
        public const int Sle4428 = 0x02;
        public const int Sle4442 = 0x03;
        public const int Code416Bit = 0x02;
        public const int Erase416Bit = 0x14;
        public const int At88Code = 0x02;

        /// <summary>The key code of code number <paramref name="which"/> of <paramref name="length"/> bytes.</summary>
        public static int Of(int which, int length) { return (which & 0x0F) << 4 | (length & 0x0F); }

        /// <summary>Password <paramref name="n"/> (0 to 15) of an AT88SC1608-kind card.</summary>
        public static int At1608Password(int n) { return Of(n, 3); }
    }

    /// <summary>A card or reader call answered with a status word other than 0x9000.</summary>
    public class CardException : Exception
    {
        /// <summary>The status word (0x63C2, 0x6B00, ...).</summary>
        public int Status { get; private set; }

        /// <summary>The export that answered it ("MEM_verify").</summary>
        public string Call { get; private set; }

        /// <summary>The status word's meaning in words.</summary>
        public string Text { get { return Describe(Status); } }

        /// <summary>For a wrong code (0x63Cn) the attempts left, n; null otherwise.</summary>
        public int? AttemptsLeft
        {
            get { return (Status & 0xFFF0) == 0x63C0 ? Status & 0x0F : (int?)null; }
        }

        public CardException(int status, string call)
            : base(string.Format("{0}: status 0x{1:X4} {2}", call, status & 0xFFFF, Describe(status)))
        {
            Status = status & 0xFFFF;
            Call = call;
        }

        /// <summary>What a status word means, in the words of tarniv_status.h.</summary>
        public static string Describe(int status)
        {
            status &= 0xFFFF;
            if ((status & 0xFFF0) == 0x63C0)
            {
                int n = status & 0x0F;
                return string.Format("wrong code, {0} attempt{1} left", n, n == 1 ? "" : "s");
            }
            switch (status)
            {
                case 0x9000: return "success";
                case 0x9001: return "authenticated, but the new cryptogram read back differs";
                case 0xFFFF: return "no valid answer: bad handle, link failure or a caught fault";
                case 0x6FF0: return "the card or reader did not answer as expected, or the card type does not offer this";
                case 0x6F00: return "card type not recognised, or the card did not acknowledge";
                case 0x6700: return "wrong length: the input is too long for the call";
                case 0x6A86: return "parameter refused: key code or length";
                case 0x6A84: return "length refused (type 19 write: 0 or over 8192 bytes)";
                case 0x6B00: return "address out of range";
                case 0x6282: return "end of data: the range runs past the end, or the card sent fewer bytes than asked";
                case 0x6281: return "part of the data may be corrupted: a read exchange failed";
                case 0x6581: return "write failed: the data did not read back as written";
                case 0x6500: return "memory failure: the last partial page was not acknowledged";
                case 0x6300: return "verification failed: the attempt could not be spent";
                case 0x6983: return "blocked: no attempts left";
                case 0x6982: return "security status not satisfied";
                case 0x6A82: return "file not found";
                case 0x6D00: return "instruction not supported";
                case 0x6E00: return "class not supported";
            }
            switch (status >> 8)
            {
                case 0x00: return "the reader sent no status (a reply block under two bytes)";
                case 0x61: return "more reply bytes available";
                case 0x62: case 0x63: return "warning from the card";
                case 0x64: case 0x65: case 0x66: return "execution error on the card";
                case 0x6C: return "wrong length expected: SW2 gives the card's length";
                default: return (status >> 12) == 6 ? "error from the card" : "unknown status";
            }
        }
    }

    /// <summary>One open reader: a serial port ("COM3", "/dev/ttyUSB0") or a USB key ("usb0").</summary>
    public sealed class Reader : IDisposable
    {
        int handle;
        bool open;

        /// <summary>The port the reader was opened on.</summary>
        public string Port { get; private set; }

        /// <summary>The library's handle, for calls of NativeMethods; ObjectDisposedException once closed.</summary>
        public int Handle { get { Check(); return handle; } }

        /// <summary>Opens the reader (CT_open); InvalidOperationException when it cannot be opened.</summary>
        /// <param name="port">"COMn", a device path, or "usbN".</param>
        /// <param name="speedOrMode">The speed in baud, or a USB key's open mode.</param>
        /// <param name="parity">'E', 'O' or anything else for none.</param>
        public Reader(string port, int speedOrMode = 9600, char parity = 'E')
        {
            if (port == null) throw new ArgumentNullException("port");
            handle = NativeMethods.CT_open(port, speedOrMode, parity);
            if (handle == -1) throw new InvalidOperationException("cannot open the reader on " + port);
            open = true;
            Port = port;
        }

        ~Reader() { Close(false); }

        /// <summary>Closes the reader (CT_close); calling it again does nothing.</summary>
        public void Dispose()
        {
            Close(true);
            GC.SuppressFinalize(this);
        }

        void Close(bool disposing)
        {
            if (!open) return;
            open = false;
            int result = NativeMethods.CT_close(handle);
            if (disposing && result != 0) throw new InvalidOperationException("closing the reader on " + Port + " failed");
        }

        void Check()
        {
            if (!open) throw new ObjectDisposedException("Reader", "the reader on " + Port + " is closed");
        }

        static void Ok(int status, string call)
        {
            if ((status & 0xFFFF) != Status.Ok) throw new CardException(status, call);
        }

        static byte[] Slice(byte[] buffer, int length)
        {
            var result = new byte[length];
            Array.Copy(buffer, result, length);
            return result;
        }

        // ---- reader link and processor cards ----

        /// <summary>The reader's identification (CT_version).</summary>
        public byte[] Version()
        {
            byte length;
            var reply = new byte[256];
            Ok(NativeMethods.CT_version(Handle, out length, reply), "CT_version");
            return Slice(reply, length);
        }

        /// <summary>One command of 1 to 255 bytes to the reader (ICC_tsi_api); the reply without SW1 SW2.</summary>
        public byte[] Transmit(byte[] command)
        {
            byte length;
            var reply = new byte[256];
            Ok(NativeMethods.ICC_tsi_api(Handle, command.Length, command, out length, reply), "ICC_tsi_api");
            return Slice(reply, length);
        }

        /// <summary>A processor-card command of up to 505 bytes (ICC_tsi_apiT0); a reply of up to 256.</summary>
        public byte[] Apdu(byte[] command)
        {
            int length;
            var reply = new byte[256];
            Ok(NativeMethods.ICC_tsi_apiT0(Handle, (uint)command.Length, command, out length, reply), "ICC_tsi_apiT0");
            return Slice(reply, length);
        }

        /// <summary>Resets the processor card (ICC_reset); its answer to reset.</summary>
        public byte[] Reset()
        {
            byte length;
            var reply = new byte[256];
            Ok(NativeMethods.ICC_reset(Handle, out length, reply), "ICC_reset");
            return Slice(reply, length);
        }

        /// <summary>True when the reader reports a card (ICC_present).</summary>
        public bool Present() { return (NativeMethods.ICC_present(Handle) & 0xFFFF) == Status.Ok; }

        /// <summary>Reads the processor card's selected transparent file (ICC_read_file).</summary>
        public byte[] ReadFile(int offset, int length)
        {
            var data = new byte[Math.Max(length, 1)];
            Ok(NativeMethods.ICC_read_file(Handle, offset, (uint)length, data), "ICC_read_file");
            return Slice(data, length);
        }

        /// <summary>Writes the processor card's selected transparent file (ICC_write_file).</summary>
        public void WriteFile(int offset, byte[] data)
        {
            Ok(NativeMethods.ICC_write_file(Handle, offset, (uint)data.Length, data), "ICC_write_file");
        }

        // ---- memory cards ----

        /// <summary>Detects the memory card (MEM_GetType); its type code (CardType).</summary>
        public int CardType()
        {
            byte type;
            Ok(NativeMethods.MEM_GetType(Handle, out type), "MEM_GetType");
            return type;
        }

        /// <summary>Stores a type code without looking at the card (MEM_SetType).</summary>
        public void SetCardType(int type) { Ok(NativeMethods.MEM_SetType(Handle, type), "MEM_SetType"); }

        /// <summary>Detects and resets the memory card (MEM_Reset); its four answer-to-reset bytes.</summary>
        public byte[] MemoryReset()
        {
            byte length;
            var answer = new byte[256];
            Ok(NativeMethods.MEM_Reset(Handle, out length, answer), "MEM_Reset");
            return Slice(answer, length);
        }

        /// <summary>Reads memory-card bytes (MEM_read_bin).</summary>
        public byte[] Read(int address, int length)
        {
            var data = new byte[Math.Max(length, 1)];
            Ok(NativeMethods.MEM_read_bin(Handle, address, length, data), "MEM_read_bin");
            return Slice(data, length);
        }

        /// <summary>Writes memory-card bytes and reads them back (MEM_write_bin).</summary>
        public void Write(int address, byte[] data)
        {
            Ok(NativeMethods.MEM_write_bin(Handle, address, data.Length, data), "MEM_write_bin");
        }

        /// <summary>Bytes with their protection flags (MEM_read_bin_p): per byte its value, then 1 when still writable.</summary>
        public byte[] ReadProtected(int address, int length)
        {
            var pairs = new byte[Math.Max(2 * length, 1)];
            Ok(NativeMethods.MEM_read_bin_p(Handle, address, length, pairs), "MEM_read_bin_p");
            return Slice(pairs, 2 * Math.Max(length, 0));
        }

        /// <summary>Card bits, one byte (0 or 1) per bit (MEM_read_bit).</summary>
        public byte[] ReadBits(int bitAddress, int count)
        {
            var bits = new byte[Math.Max(count, 1)];
            Ok(NativeMethods.MEM_read_bit(Handle, bitAddress, count, bits), "MEM_read_bit");
            return Slice(bits, count);
        }

        /// <summary>Writes card bits, one byte (0 or 1) per bit (MEM_write_bit).</summary>
        public void WriteBits(int bitAddress, byte[] bits)
        {
            Ok(NativeMethods.MEM_write_bit(Handle, bitAddress, bits.Length, bits), "MEM_write_bit");
        }

        /// <summary>Erases at a bit address (MEM_erase_bit).</summary>
        public void EraseBit(int bitAddress) { Ok(NativeMethods.MEM_erase_bit(Handle, bitAddress), "MEM_erase_bit"); }

        /// <summary>Presents a code (MEM_verify) and returns the attempts the card has now. The
        /// library overwrites the first byte of the buffer it is given: it gets a copy, so that
        /// <paramref name="code"/> stays the code. A wrong code throws CardException
        /// (AttemptsLeft); 0x6983 means none left.</summary>
        public int Verify(int keyCode, byte[] code)
        {
            var buffer = (byte[])code.Clone();
            if (buffer.Length == 0) buffer = new byte[1];
            Ok(NativeMethods.MEM_verify(Handle, keyCode, buffer), "MEM_verify");
            return buffer[0];
        }

        /// <summary>Presents the old code and writes the new one (MEM_change_pin).</summary>
        public void ChangeCode(int keyCode, byte[] oldCode, byte[] newCode)
        {
            Ok(NativeMethods.MEM_change_pin(Handle, keyCode, oldCode, newCode), "MEM_change_pin");
        }

        /// <summary>Authentication of an AT88SC1608-kind card with 8-byte host random and secret seed (MEM_AT1608_Auth).</summary>
        public void Authenticate(byte[] hostRandom, byte[] secretSeed)
        {
            if (hostRandom.Length != 8 || secretSeed.Length != 8)
                throw new ArgumentException("the host random and the secret seed are 8 bytes each");
            Ok(NativeMethods.MEM_AT1608_Auth(Handle, hostRandom, secretSeed), "MEM_AT1608_Auth");
        }
    }
}
