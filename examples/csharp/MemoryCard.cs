// SPDX-License-Identifier: MIT
// An SLE4442-kind memory card from C#: detect, read, present the code, write
// and read back, with the Reader of bindings/csharp.
//
//     mcs -out:MemoryCard.exe bindings/csharp/Tarniv.cs bindings/csharp/Reader.cs examples/csharp/MemoryCard.cs
//     mono MemoryCard.exe PORT [CODE]          (libtarniv.so on the library path)
using System;
using System.Text;
using Tarniv;

static class MemoryCard
{
    static byte[] Hex(string text)
    {
        var bytes = new byte[text.Length / 2];
        for (int i = 0; i < bytes.Length; ++i) bytes[i] = Convert.ToByte(text.Substring(2 * i, 2), 16);
        return bytes;
    }

    static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: MemoryCard PORT [CODE]");
            return 2;
        }
        byte[] code = Hex(args.Length > 1 ? args[1] : "123456");
        Reader reader;
        try { reader = new Reader(args[0], 9600, 'E'); }
        catch (InvalidOperationException e) { Console.Error.WriteLine(e.Message); return 3; }
        using (reader)
        {
            try
            {
                if (reader.CardType() != CardType.Sle4442)
                {
                    Console.Error.WriteLine("not an SLE4442-kind card");
                    return 3;
                }
                Console.WriteLine("0x20: " + Encoding.ASCII.GetString(reader.Read(0x20, 16)));
                Console.WriteLine("attempts " + reader.Verify(KeyCode.Sle4442, code));
                reader.Write(0x30, Encoding.ASCII.GetBytes("Hello"));
                Console.WriteLine("0x30: " + Encoding.ASCII.GetString(reader.Read(0x30, 5)));
            }
            catch (CardException e)
            {
                Console.Error.WriteLine("{0}: 0x{1:X4} {2}", e.Call, e.Status, e.Text);
                if (e.AttemptsLeft.HasValue) Console.Error.WriteLine("wrong code: {0} attempts left", e.AttemptsLeft);
                return 1;
            }
        }
        return 0;
    }
}
