// SPDX-License-Identifier: MIT
// The C# Reader against the real library and tarniv-emu readers: the sample
// SLE4442-kind card (code 12 34 56) behind args[0], a processor card behind
// args[1]. Byte arrays in and out, CardException with the status word, a
// disposed reader refusing calls and freeing its port, the finaliser closing a
// reader nobody disposed.
using System;
using System.Runtime.CompilerServices;
using System.Text;
using Tarniv;

static class ReaderCheck
{
    static int passed, failed;

    static void Expect(string what, bool ok)
    {
        Console.WriteLine((ok ? "ok: " : "FAILED: ") + what);
        if (ok) ++passed; else ++failed;
    }

    static CardException Throws(Action call)
    {
        try { call(); }
        catch (CardException e) { return e; }
        return null;
    }

    // A frame of its own, so that no live slot of Main's keeps the reader reachable.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int OpenAndDrop(string port)
    {
        var reader = new Reader(port);
        return reader.Handle;
    }

    static int Main(string[] args)
    {
        string memory = args[0], processor = args[1];
        using (var reader = new Reader(memory, 9600, 'E'))
        {
            Expect("Version", Encoding.ASCII.GetString(reader.Version()) == "VELMORANDE SYSTEM CO.,LTD.01-11-27");
            Expect("CardType", reader.CardType() == CardType.Sle4442);
            Expect("MemoryReset", reader.MemoryReset().Length == 4);
            Expect("Read", Encoding.ASCII.GetString(reader.Read(0x20, 16)) == "TARNIV SAMPLE CA");
            var wrong = Throws(() => reader.Verify(KeyCode.Sle4442, new byte[3]));
            Expect("a wrong code throws 0x63C2", wrong != null && wrong.Status == 0x63C2 && wrong.AttemptsLeft == 2 &&
                   wrong.Call == "MEM_verify" && wrong.Text == "wrong code, 2 attempts left");
            byte[] code = { 0x12, 0x34, 0x56 };
            Expect("Verify returns the attempts", reader.Verify(KeyCode.Sle4442, code) == 3);
            Expect("Verify leaves the code as it was", code[0] == 0x12 && reader.Verify(KeyCode.Sle4442, code) == 3);
            var refused = Throws(() => reader.Verify(0x13, code));
            Expect("a refused key code throws 0x6A86", refused != null && refused.Status == Status.BadParameter &&
                   refused.AttemptsLeft == null);
            reader.Write(0x30, Encoding.ASCII.GetBytes("Hello"));
            Expect("Write, Read back", Encoding.ASCII.GetString(reader.Read(0x30, 5)) == "Hello");
            var pairs = reader.ReadProtected(3, 2);
            Expect("ReadProtected", pairs.Length == 4 && pairs[1] == 0 && pairs[3] == 1);
            var past = Throws(() => reader.Read(0x100, 1));
            Expect("out of range throws 0x6B00", past != null && past.Status == Status.BadAddress &&
                   past.Message.Contains("0x6B00"));
            reader.Dispose();
            bool disposed = false;
            try { reader.Read(0, 1); } catch (ObjectDisposedException) { disposed = true; }
            Expect("a disposed reader refuses calls", disposed);
        }
        int dropped = OpenAndDrop(memory);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Expect("the finaliser closed a reader nobody disposed", NativeMethods.CT_close(dropped) == -1);
        using (var again = new Reader(memory))
            Expect("the port is free again", again.CardType() == CardType.Sle4442);

        using (var card = new Reader(processor))
        {
            Expect("Reset", card.Reset().Length > 0);
            card.Apdu(new byte[] { 0x00, 0xD0, 0x00, 0x00, 0x03, 1, 2, 3 });
            var back = card.Apdu(new byte[] { 0x00, 0xB0, 0x00, 0x00, 0x03 });
            Expect("Apdu write then read", back.Length == 3 && back[0] == 1 && back[2] == 3);
            card.WriteFile(0x10, new byte[] { 9, 8 });
            var file = card.ReadFile(0x10, 2);
            Expect("WriteFile, ReadFile", file.Length == 2 && file[0] == 9 && file[1] == 8);
        }
        bool noReader = false;
        try { new Reader("/nonexistent/reader"); } catch (InvalidOperationException) { noReader = true; }
        Expect("no reader throws", noReader);
        Expect("CardException.Describe", CardException.Describe(0x6C10) ==
               "wrong length expected: SW2 gives the card's length");
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
