/* SPDX-License-Identifier: MIT */
/**
 * @file tarniv.h
 * @brief The public interface of the TARNIV smart-card reader library.
 *
 * 45 flat functions. Card and reader calls return a 16-bit status word in an
 * int (0x9000 = success); CT_open returns a handle or -1. All functions use the
 * stdcall convention on 32-bit Windows except CT_version and DEScrypt (cdecl).
 * Buffers belong to the caller and must hold the sizes given below.
 *
 * A null pointer in place of any buffer, text or output argument is refused
 * with the call's failure result (0xFFFF for card and reader calls, -1 from
 * CT_open, 0 from IsKeyInsert and the counting utilities, a null result from
 * CHexToBin and BinToCHex, nothing done by the void utilities) before anything
 * is sent; the memory-card calls judge it after the card type, so a type
 * without the operation still answers 0x6FF0, and MEM_write_bin_p takes a
 * null data pointer on the types that ignore its data. A non-null pointer to memory
 * that cannot be read or written is caught (0xFFFF) only by the reader and
 * processor-card calls (ICC_ and CT_, and their VB twins); the memory-card
 * calls, the DES, MAC and SHA-1 utilities and the two converters need valid
 * memory of the sizes given. README.md has the table of every bad input.
 *
 * @par Threads
 * A handle may be shared by any number of threads. The library runs the calls
 * on one handle one at a time, each whole: a call that finds another running
 * on its handle waits for it to end (it is not refused), so no exchange of one
 * call comes between the exchanges of another (a memory-card operation of many
 * microprograms, a file read of many chunks, an ICC_tsi_apiT0 completed from
 * the reader's held bytes or with its tail stored first), and a call takes at
 * most the time of the calls before it plus its own. The order in which
 * waiting calls get their turn is not defined; what one call changes on the
 * handle (ICC_set_NAD, MEM_SetType, ICC_present, an unlocked code) holds for
 * every later call on it, from whichever thread. Calls on different handles
 * never wait for each other. The library holds its lock only inside a call,
 * so the caller needs no lock of its own and no order of locks is imposed on it.
 *
 * CT_close from another thread waits for the call running on the handle to
 * end and then closes; calls still waiting for their turn at that moment, and
 * every call made once the close has begun, get the result each call gives
 * for a bad handle (0xFFFF for most, -1 for CT_close) and send nothing. That
 * holds until a later CT_open is given the same value: on 32-bit Windows the
 * handle is the record's address and can come back at once, so the threads
 * sharing a handle should agree on when it is closed.
 *
 * Shared by every handle: the USB open-mode table (shared by every process,
 * no lock) and the fuse-line flag of MEM_AT88_SetFusepin (one per process,
 * read by every AT88 call). The hexadecimal converters and the DES, MAC and
 * SHA-1 utilities keep no state and may run in any number of threads at once,
 * as long as they do not share an output or a padded data buffer.
 *
 * @par How long a call can wait
 * With the settings of CT_open, one serial exchange with a reader that has gone
 * silent ends with 0xFFFF after three read time-outs of 1 s for the reply's first
 * byte (about 3 s); a reader that answers every byte just in time can stretch
 * one exchange to 259 byte time-outs. One USB exchange gives up after 100 read
 * attempts (about 10 s on Linux, where each attempt waits 100 ms; on Windows
 * the device driver decides how long a read waits). A reader answering 6F F0
 * makes a command go out again: commands whose second byte is 0x0E at most 3
 * times on the serial link, every command at most 4 times over USB. The waiting
 * command 80 CE, after a wait-time setting 80 17 56 00 01 n, waits n seconds and
 * one more receive. Every other call stops at the first exchange that brings no
 * whole reply, so its worst case against a dead reader is one exchange after
 * the work already done. On a handle shared by threads a call also waits for
 * the calls that have their turn before it.
 */
#ifndef TARNIV_H
#define TARNIV_H

/** @cond TARNIV_INTERNAL */
/* TARNIV_STDCALL: the convention of 43 exports (stdcall on 32-bit Windows);
 * TARNIV_CDECL: that of CT_version and DEScrypt; TARNIV_API: the export mark,
 * which only the library's own build sets. */
#if defined(_WIN32) && !defined(_WIN64)
#define TARNIV_STDCALL __stdcall
#define TARNIV_CDECL __cdecl
#else
#define TARNIV_STDCALL
#define TARNIV_CDECL
#endif

#if defined(_WIN32)
#if defined(TARNIV_BUILDING)
#define TARNIV_API __declspec(dllexport)
#else
#define TARNIV_API
#endif
#elif defined(TARNIV_BUILDING)
#define TARNIV_API __attribute__((visibility("default")))
#else
#define TARNIV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif
/** @endcond */

/**
 * @defgroup tarniv_status Status words
 * @brief The 16-bit results of the card and reader calls.
 *
 * A card or reader call returns 0x9000 on success. 0xFFFF is the library's
 * own failure: a bad handle, a link that brought no whole reply, a caught
 * fault. The others are either what the card or reader answered (SW1 SW2 as
 * SW1 * 256 + SW2, in the manner of ISO/IEC 7816-4) or, from the memory-card
 * calls, a status the library made from what the card's lines showed. On the
 * serial link a reply block with fewer than two information bytes gives its
 * PCB byte as the status (0x0000 to 0x00FF). tarniv_status.h names each of
 * them in words (tarniv_status_text()).
 * @{
 */
#define TARNIV_SW_OK 0x9000            /**< success */
#define TARNIV_SW_FAILED 0xFFFF        /**< bad handle, link failure, caught fault */
#define TARNIV_SW_NO_ANSWER 0x6FF0     /**< unexpected answer / not offered for the card */
#define TARNIV_SW_UNKNOWN_CARD 0x6F00  /**< card type not recognised (type 21 and AT88 calls: the card did not acknowledge) */
#define TARNIV_SW_WRONG_LENGTH 0x6700  /**< input too long for the call */
#define TARNIV_SW_BAD_PARAMETER 0x6A86 /**< key code or length refused */
#define TARNIV_SW_BAD_ADDRESS 0x6B00   /**< start address out of range */
#define TARNIV_SW_END_OF_DATA 0x6282   /**< range runs past the end / short data */
#define TARNIV_SW_WRITE_FAILED 0x6581  /**< written data did not read back */
#define TARNIV_SW_NEIGHBOUR_ERASED 0x6582 /**< types 14 to 16: a word write failed after an erase; a byte beside the range in its 16-bit word may now read FF */
#define TARNIV_SW_BLOCKED 0x6983       /**< no attempts left */
#define TARNIV_SW_READ_FAILED 0x6281   /**< a read exchange failed (types 8 and 21) */
#define TARNIV_SW_NOT_ADDRESSED 0x6200 /**< type 19: address not acknowledged; types 12, 13: bit address outside the card in MEM_write_bit */
#define TARNIV_SW_LAST_PAGE_REFUSED 0x6500   /**< type 21: the last partial page of a write was not acknowledged */
#define TARNIV_SW_BAD_WRITE_LENGTH 0x6A84    /**< type 19: write length 0 or over 8192 */
#define TARNIV_SW_ATTEMPT_NOT_SPENT 0x6300   /**< types 14 to 18: the attempt bit could not be spent before the comparison */
#define TARNIV_SW_CRYPTOGRAM_DIFFERS 0x9001  /**< MEM_AT1608_Auth: accepted, but the new cryptogram read back is not the expected one */
#define TARNIV_SW_ATTEMPTS_BASE 0x63C0       /**< wrong code: 0x63C0 + attempts left (0 to 15) */
/** The status of a wrong code with @p n attempts left (0 to 15). */
#define TARNIV_SW_ATTEMPTS(n) (TARNIV_SW_ATTEMPTS_BASE | ((n) & 0x0F))
/** True for a wrong-code status; TARNIV_SW_ATTEMPTS_LEFT() then gives the attempts left. */
#define TARNIV_SW_IS_ATTEMPTS(sw) (((sw) & 0xFFF0) == TARNIV_SW_ATTEMPTS_BASE)
/** The attempts left in a wrong-code status (meaningful where TARNIV_SW_IS_ATTEMPTS() holds). */
#define TARNIV_SW_ATTEMPTS_LEFT(sw) ((sw) & 0x0F)
/** @} */

/**
 * @defgroup tarniv_types Memory-card type codes
 * @brief The values of MEM_GetType's output and MEM_SetType's argument.
 *
 * The handle keeps one type code; every memory-card call routes by it. CT_open
 * and ICC_present set it to TARNIV_TYPE_UNKNOWN, MEM_GetType and MEM_Reset to
 * what they detect, MEM_SetType to any byte. Codes outside 8 to 21 mean not
 * known: every memory-card call then answers 0x6FF0, except MEM_Reset, which
 * detects. Types 14, 16 and 17 are never detected, only set.
 * @{
 */
#define TARNIV_TYPE_24C16 8           /**< two-wire serial EEPROM, one address byte (24C16 kind, up to 2 KiB) */
#define TARNIV_TYPE_SLE4428 9         /**< SLE4428 kind: 1024 bytes, a protection bit per byte, 2-byte code */
#define TARNIV_TYPE_SLE4442 10        /**< SLE4442 kind: 256 bytes, 32 protection bits, 3-byte code */
#define TARNIV_TYPE_416BIT 11         /**< 416-bit (52-byte) protected memory card, 2-byte code, erase key */
#define TARNIV_TYPE_128BIT 12         /**< 128-bit (16-byte) memory card */
#define TARNIV_TYPE_128BIT_B 13       /**< 128-bit memory card with the second header */
#define TARNIV_TYPE_AT88_14 14        /**< AT88 protected memory card, forced variant (word writes) */
#define TARNIV_TYPE_AT88_1568 15      /**< AT88 protected memory card, 1568 bits (196 bytes), word writes */
#define TARNIV_TYPE_AT88_16 16        /**< AT88 protected memory card, forced variant (word writes) */
#define TARNIV_TYPE_AT88_17 17        /**< AT88 protected memory card, forced variant without byte read and write */
#define TARNIV_TYPE_AT88_16384 18     /**< AT88 protected memory card, 16384 bits (2048 bytes), byte writes, zone codes */
#define TARNIV_TYPE_24C64 19          /**< two-wire serial EEPROM, two address bytes (24C64 kind, up to 8 KiB) */
#define TARNIV_TYPE_DATAFLASH 20      /**< serial DataFlash card: 2048 pages of 264 bytes */
#define TARNIV_TYPE_AT1608 21         /**< AT88SC1608 secure memory card: 8 user zones of 256 bytes, 16 passwords */
#define TARNIV_TYPE_UNKNOWN 255       /**< no type known (CT_open, ICC_present, an unrecognised card) */
/** @} */

/**
 * @defgroup tarniv_keys Key codes
 * @brief The second argument of MEM_verify and MEM_change_pin.
 *
 * A key code is one byte: its high nibble says which code, password or key of
 * the card is meant, its low nibble is that code's length in bytes (only the
 * low byte of the argument counts). So 0x03 is the SLE4442 kind's one 3-byte
 * code, 0x14 the 416-bit card's 4-byte erase key (key 1, 4 bytes), 0x73 the
 * AT88SC1608 kind's password 7 of 3 bytes. Each type accepts only its own key
 * codes; another is refused before anything is sent, with 0x6A86 (types 9, 10
 * and 21 in MEM_verify; types 9, 10, 11, 14 to 18 in MEM_change_pin) or 0x6FF0
 * (types 11 and 14 to 18 in MEM_verify, every type without codes).
 * @{
 */
/** The key code of code number @p which (0 to 15) of @p length bytes (0 to 15). */
#define TARNIV_KEY_CODE(which, length) ((((which) & 0x0F) << 4) | ((length) & 0x0F))
#define TARNIV_KEY_SLE4428 0x02        /**< type 9: the 2-byte code (MEM_verify, MEM_change_pin) */
#define TARNIV_KEY_SLE4442 0x03        /**< type 10: the 3-byte code (MEM_verify, MEM_change_pin) */
#define TARNIV_KEY_416BIT_CODE 0x02    /**< type 11: the 2-byte code (MEM_verify, MEM_change_pin) */
#define TARNIV_KEY_416BIT_ERASE 0x14   /**< type 11: the 4-byte erase key (MEM_verify) */
#define TARNIV_KEY_AT88_CODE 0x02      /**< types 14 to 18: the 2-byte security code (MEM_verify, MEM_change_pin) */
#define TARNIV_KEY_AT88_ERASE6 0x16    /**< types 14 to 17: the 6-byte erase key (MEM_verify) */
#define TARNIV_KEY_AT88_ERASE4 0x24    /**< types 14 to 17: the 4-byte erase key (MEM_verify) */
#define TARNIV_KEY_AT88_ERASE4_COUNTED 0x34 /**< types 14 to 17: the counted erase key; always answers 0x6983 */
/** Type 18: zone code @p k (0 to 8; 0 is the security code): key code 0x02 + 0x10 * k. */
#define TARNIV_KEY_AT88_ZONE(k) TARNIV_KEY_CODE((k), 2)
/** Type 21: password @p n of 3 bytes (0 to 7: write passwords of the eight sets, 8 to 15: their read passwords; 7 is the secure code). */
#define TARNIV_KEY_AT1608_PASSWORD(n) TARNIV_KEY_CODE((n), 3)
/** @} */

/* ---- Reader link ---------------------------------------------------- */

/**
 * @defgroup tarniv_link Reader link
 * @brief Opening a reader, the raw command exchange, USB key devices.
 *
 * Threads: calls on one handle from several threads run one at a time;
 * CT_close waits for the call running on the handle. Worst-case wait: one
 * exchange (a silent serial reader about 3 s, USB 100 read attempts, times the
 * repeats of a busy reader); see the file's notes for both.
 * @{
 */

/* Opens "COMn" (or, on POSIX, a device path) at speed_or_mode baud with
 * parity 'E', 'O' or none; or "usbN" with speed_or_mode as the open mode.
 * Returns a handle or -1. */
/**
 * @brief Opens a link to a reader and returns its handle.
 *
 * A name whose first three characters are "usb" (any case) opens USB key N,
 * N the fourth character's digit: the key device (`\\.\zqkeyN` on Windows,
 * `zqkeyN` in the folder named by the environment variable TARNIV_DEVICE_DIR,
 * default /dev, on POSIX), which must answer the identification command with
 * 0x9000. Any other name opens a serial port: on Windows "COM1" to "COM256"
 * (also written `\\.\COMn`), on POSIX a device path opened as it is, or "COMn"
 * meaning /dev/ttyS(n-1). The port is set to 8 data bits, one stop bit and a
 * read time-out of 1 s per byte; its previous settings come back on CT_close.
 * A new handle has node address 0x12 and card type TARNIV_TYPE_UNKNOWN.
 *
 * @param[in] port_name     zero-terminated port name ("COM3", "/dev/ttyUSB0", "usb0").
 * @param[in] speed_or_mode serial: the speed in baud (e.g. 9600); USB: the open
 *                          mode, 0 exclusive in the device, 1 shared, 2 exclusive
 *                          for every process through the open-mode table.
 * @param[in] parity        serial: 'E' even, 'O' odd (upper case, low byte counts),
 *                          anything else no parity; USB: not used.
 * @return the handle (never 0 or -1), or -1 when the name is neither a port nor
 *         "usbN", the port cannot be opened or configured, the key is marked
 *         exclusive (mode 2) by another handle, or its identification failed.
 * Thread-safe. Worst-case wait: USB, one exchange (the identification).
 */
TARNIV_API int TARNIV_STDCALL CT_open(const char *port_name, int speed_or_mode, int parity);
/* 0 = closed, -1 = failure. The handle is released in both cases. */
/**
 * @brief Closes a reader link and releases its handle.
 *
 * A call on the handle that runs in another thread is waited for; calls
 * waiting behind it get the bad-handle result. The handle is released even
 * when the system refuses to close the port. Closing a USB handle opened with
 * mode 2 sets the key's open-mode entry back to 1.
 * @param[in] handle a handle from CT_open.
 * @retval 0  closed.
 * @retval -1 not an open handle (0, -1, closed, never opened; nothing done), the
 *            system refused to close the port, or a fault was caught.
 */
TARNIV_API int TARNIV_STDCALL CT_close(int handle);
/* Identification; reply must hold 255 bytes. cdecl. */
/**
 * @brief Asks the reader for its identification (command 80 19 00 00 00). cdecl.
 *
 * On the serial link a 0x9000 answer comes with the reader's fixed
 * 34-character identification text (no terminating zero), whatever the reader
 * sent; over USB the reader's reply comes as it is.
 * @param[in]  handle       a handle from CT_open.
 * @param[out] reply_length the number of reply bytes (0 to 255).
 * @param[out] reply        the reply; must hold 255 bytes.
 * @return the reader's status word: 0x9000; 0xFFFF bad handle, link failure or
 *         null pointer (nothing sent); another value as the reader answered.
 */
TARNIV_API int TARNIV_CDECL CT_version(int handle, unsigned char *reply_length, unsigned char *reply);
/* One command (low 8 bits of command_length) to the reader; reply must hold 255 bytes. */
/**
 * @brief Sends one command to the reader and returns its reply: the exchange every other call uses.
 *
 * The command travels as one serial block (node address, PCB 00, length,
 * data, check byte) or one USB message; the reply's last two bytes are the
 * status word, the bytes before them the reply data.
 * @param[in]  handle         a handle from CT_open.
 * @param[in]  command_length the command's length, 1 to 255 (only the low 8 bits
 *                            count: 261 sends 5 bytes).
 * @param[in]  command        the command bytes.
 * @param[out] reply_length   the number of reply data bytes (0 to 253); on the
 *                            serial link 0 after a failure, over USB kept.
 * @param[out] reply          the reply data; must hold 255 bytes.
 * @return the status word: SW1 * 256 + SW2 of the reply (0x9000 success);
 *         0xFFFF bad handle or null pointer (nothing sent), no whole reply,
 *         wrong check byte, a reply under 5 bytes (USB) or a caught fault;
 *         0x6FF0 the reader stayed busy (see "How long a call can wait");
 *         0x0000 to 0x00FF (serial) a reply block with fewer than two data bytes:
 *         its PCB byte.
 */
TARNIV_API int TARNIV_STDCALL ICC_tsi_api(int handle, int command_length, const unsigned char *command,
                                          unsigned char *reply_length, unsigned char *reply);
/**
 * @brief Tells whether USB key N can be opened now.
 * @param[in] port_name "usbN" (any case; the fourth character's digit is N).
 * @retval 1 the key's device opened (and was closed again at once).
 * @retval 0 a name that is not "usbN", a null name, no such device, or a device
 *           held exclusively. The open-mode table is neither read nor changed.
 */
TARNIV_API int TARNIV_STDCALL IsKeyInsert(const char *port_name);
/**
 * @brief Reads key N's entry in the open-mode table shared by every process.
 * @param[in] key_number the key number; only 1 to 8 have an entry (low 8 bits count).
 * @return the mode the key was last opened with (1 when never opened or
 *         closed after mode 2), or 0 for key numbers outside 1 to 8.
 * Not synchronised with CT_open in other threads or processes.
 */
TARNIV_API int TARNIV_STDCALL GetUsbOpenMode(int key_number);
/**
 * @brief Sets key N's entry in the shared open-mode table (e.g. to free a key
 *        left marked 2 by a process that ended without CT_close).
 * @param[in] key_number the key number, 1 to 8 (low 8 bits count); others do nothing.
 * @param[in] mode       the value stored; 2 makes every CT_open of the key fail.
 */
TARNIV_API void TARNIV_STDCALL SetUsbOpenMode(int key_number, int mode);
/** @} */

/* ---- Processor cards -------------------------------------------------- */

/**
 * @defgroup tarniv_icc Processor cards
 * @brief Reset, presence, node address, commands beyond 255 bytes, file access.
 *
 * Every call here goes through ICC_tsi_api and returns its status word: 0x9000,
 * the card's SW1 SW2, or 0xFFFF for a bad handle, a null pointer (nothing
 * sent), a link failure or a caught fault.
 *
 * Threads: calls on one handle run one at a time, each whole. Worst-case
 * wait: ICC_reset and ICC_present one exchange; ICC_tsi_apiT0 up to three
 * exchanges, ICC_read_file and ICC_write_file one per 176 bytes, each stopping
 * at the first failed one, so against a silent reader one exchange.
 * @{
 */

/**
 * @brief Resets the processor card (command 00 12 00 00 00) and returns its answer to reset.
 * @param[in]  handle       a handle from CT_open.
 * @param[out] reply_length the length of the answer to reset.
 * @param[out] reply        the answer to reset; must hold 255 bytes.
 * @return the status word of the reset (see ICC_tsi_api).
 */
TARNIV_API int TARNIV_STDCALL ICC_reset(int handle, unsigned char *reply_length, unsigned char *reply);
/**
 * @brief Asks the reader whether a card is present (setting 01 01, node address 0x12).
 *
 * Also sets the handle's card type back to TARNIV_TYPE_UNKNOWN, so that the
 * next memory-card call detects the card afresh; the node address is kept.
 * @param[in] handle a handle from CT_open.
 * @return the reader's answer as it is (0x9000 when a card is there; the reader
 *         decides the others), or 0xFFFF for a bad handle or a link failure.
 */
TARNIV_API int TARNIV_STDCALL ICC_present(int handle);
/**
 * @brief Chooses the node address that every later frame on the handle carries.
 * @param[in] handle       a handle from CT_open; a bad one is ignored.
 * @param[in] node_address low 8 bits: 0x12 or 0x13 are stored; 20 and 21 clear or
 *                         set bit 0x10 of reader setting 02 00 and then store
 *                         0x13; any other value does nothing.
 */
TARNIV_API void TARNIV_STDCALL ICC_set_NAD(int handle, int node_address);
/* Commands up to 505 bytes, replies up to 256 bytes (reply must hold 256). */
/**
 * @brief Sends one command to a processor card, beyond the 255 bytes of one exchange.
 *
 * A command of 256 to 505 bytes goes as a reader setting write of its tail
 * followed by its first 255 bytes; a reply announced as 254 to 256 bytes
 * (P3 = 254, 255 or 0) is completed from what the reader still holds.
 * @param[in]  handle         a handle from CT_open.
 * @param[in]  command_length the command's length, at most 505.
 * @param[in]  command        the command: CLA INS P1 P2 P3 and data.
 * @param[out] reply_length   the number of reply data bytes (0 to 256); not
 *                            written when a reader setting command fails.
 * @param[out] reply          the reply data; must hold 256 bytes.
 * @return the card's status word; 0x6700 a command over 505 bytes (nothing
 *         sent); 0xFFFF bad handle, null pointer, link failure; the status of a
 *         failed reader setting command (the card command is then not sent).
 */
TARNIV_API int TARNIV_STDCALL ICC_tsi_apiT0(int handle, unsigned int command_length, const unsigned char *command,
                                            int *reply_length, unsigned char *reply);
/**
 * @brief Reads bytes of the card's selected transparent file (READ BINARY in chunks of 176).
 * @param[in]  handle a handle from CT_open.
 * @param[in]  offset the file offset; only its low 16 bits are sent.
 * @param[in]  length the number of bytes; 0 sends nothing (data may then be null).
 * @param[out] data   the bytes read; must hold @p length bytes.
 * @return 0x9000; the first status other than 0x9000 of a chunk (the chunks
 *         before it are stored); 0x6282 a card that sent fewer bytes than asked;
 *         0xFFFF bad handle, null buffer, link failure.
 */
TARNIV_API int TARNIV_STDCALL ICC_read_file(int handle, int offset, unsigned int length, unsigned char *data);
/**
 * @brief Writes bytes of the card's selected transparent file (WRITE BINARY in chunks of 176).
 * @param[in] handle a handle from CT_open.
 * @param[in] offset the file offset; only its low 16 bits are sent.
 * @param[in] length the number of bytes; 0 sends nothing (data may then be null).
 * @param[in] data   the bytes to write.
 * @return 0x9000; the first status other than 0x9000 of a chunk (the chunks
 *         before it stay written); 0xFFFF bad handle, null buffer, link failure.
 */
TARNIV_API int TARNIV_STDCALL ICC_write_file(int handle, int offset, unsigned int length, const unsigned char *data);
/** @} */

/* ---- Hexadecimal text ------------------------------------------------- */

/**
 * @defgroup tarniv_text Hexadecimal text
 * @brief The converters and the twins of the data calls that take and give text.
 *
 * Output text is upper case, one character per half byte, high half first,
 * zero-terminated. Input characters that are not hexadecimal digits are
 * converted by the rule of CHexToBin, not refused. The reader twins start the
 * reply text length at 0, so a call that fails early gives an empty text.
 *
 * Threads: the converters and the DES, MAC and SHA-1 twins keep no state; the
 * reader twins follow the rule of their handle. Worst-case wait: the reader
 * twins as the call they wrap; the others do not wait.
 * @{
 */

/**
 * @brief Converts hexadecimal text into bytes.
 *
 * Each character c gives (c - '0') for '0' to '9', else (c - 0x37), taken mod
 * 16: "a" to "f" and "A" to "F" give 10 to 15, other characters a defined value
 * ("G" 0, a space 9). An odd length takes the last byte's low half from the
 * character after the text (the terminator of a zero-terminated text gives 9).
 * @param[out] bytes       the bytes; must hold (text_length + 1) / 2.
 * @param[in]  text        the text; text_length characters (one more when odd) readable.
 * @param[in]  text_length the number of characters; 0 or less converts nothing.
 * @return @p bytes, or null when a pointer is null.
 */
TARNIV_API unsigned char *TARNIV_STDCALL CHexToBin(unsigned char *bytes, const char *text, int text_length);
/**
 * @brief Converts bytes into upper-case hexadecimal text.
 * @param[out] text  the text; must hold 2 * count + 1 characters.
 * @param[in]  bytes the bytes.
 * @param[in]  count the number of bytes; 0 or less writes the empty text.
 * @return @p text, or null when a pointer is null.
 */
TARNIV_API char *TARNIV_STDCALL BinToCHex(char *text, const unsigned char *bytes, int count);
/**
 * @brief ICC_tsi_api with the command and the reply as hexadecimal text.
 * @param[in]  handle            a handle from CT_open.
 * @param[in]  ignored           not used: the length comes from the text.
 * @param[in]  command_text      the command, at most 510 characters (an odd last
 *                               character is not sent); null is the empty text.
 * @param[out] reply_text_length 2 * the reply length (0 on failure).
 * @param[out] reply_text        the reply data as text; must hold 511 characters.
 * @return the low 16 bits of ICC_tsi_api's status; 0x6700 a text over 510
 *         characters (nothing sent); 0xFFFF bad handle or null output.
 */
TARNIV_API int TARNIV_STDCALL ICC_tsi_apiVB(int handle, int ignored, const char *command_text,
                                            int *reply_text_length, char *reply_text);
/**
 * @brief ICC_tsi_apiT0 with the command and the reply as hexadecimal text.
 * @param[in]  handle            a handle from CT_open.
 * @param[in]  ignored           not used: the length comes from the text.
 * @param[in]  command_text      the command, at most 1000 characters; null is the empty text.
 * @param[out] reply_text_length 2 * the reply length (0 on failure).
 * @param[out] reply_text        the reply data as text; must hold 513 characters.
 * @return the low 16 bits of ICC_tsi_apiT0's status; 0x6700 a text over 1000
 *         characters (nothing sent); 0xFFFF bad handle or null output.
 */
TARNIV_API int TARNIV_STDCALL ICC_tsi_apiT0VB(int handle, int ignored, const char *command_text,
                                              int *reply_text_length, char *reply_text);
/**
 * @brief ICC_reset with the answer to reset as hexadecimal text.
 * @param[in]  handle            a handle from CT_open.
 * @param[out] reply_text_length 2 * the answer's length (0 on failure).
 * @param[out] reply_text        the answer as text; must hold 511 characters.
 * @return the low 16 bits of ICC_reset's status; 0xFFFF bad handle or null output.
 */
TARNIV_API int TARNIV_STDCALL ICC_resetVB(int handle, int *reply_text_length, char *reply_text);
/**
 * @brief SingleDES on hexadecimal text.
 * @param[in]  mode             1 enciphers, anything else deciphers (low 8 bits count).
 * @param[in]  key_text         the 8-byte key as 16 characters.
 * @param[in]  data_text_length the data text's length, at most 2000 (an odd last character is dropped).
 * @param[in]  data_text        the data as text.
 * @param[out] result_text      the result; must hold 2 * the padded length + 1 (at most 2001).
 * @return the number of result BYTES (the padded length); 0 with an empty text
 *         for a length over the limit or negative, or a null pointer.
 */
TARNIV_API int TARNIV_STDCALL SingleDESVB(int mode, const char *key_text, int data_text_length,
                                          const char *data_text, char *result_text);
/**
 * @brief TripleDES on hexadecimal text.
 * @param[in]  mode             1 enciphers, anything else deciphers (low 8 bits count).
 * @param[in]  key_text         the 16-byte key as 32 characters.
 * @param[in]  data_text_length the data text's length, at most 400.
 * @param[in]  data_text        the data as text.
 * @param[out] result_text      the result; must hold 2 * the padded length + 1 (at most 401).
 * @return the number of result CHARACTERS (2 * the padded length); 0 with an
 *         empty text for a length over the limit or negative, or a null pointer.
 */
TARNIV_API int TARNIV_STDCALL TripleDESVB(int mode, const char *key_text, int data_text_length,
                                          const char *data_text, char *result_text);
/**
 * @brief SingleMAC on hexadecimal text.
 * @param[in]  key_text         the 8-byte key as 16 characters.
 * @param[in]  iv_text          the 8-byte initial value as 16 characters.
 * @param[in]  data_text_length the data text's length, at most 1998.
 * @param[in]  data_text        the data as text.
 * @param[out] mac_text         the whole 8-byte MAC as 16 characters; must hold 17.
 * @return 16; 0 with an empty text for a length over the limit or negative, or a null pointer.
 */
TARNIV_API int TARNIV_STDCALL SingleMACVB(const char *key_text, const char *iv_text, int data_text_length,
                                          const char *data_text, char *mac_text);
/**
 * @brief TripleMAC on hexadecimal text.
 * @param[in]  key_text         the 16-byte key as 32 characters.
 * @param[in]  iv_text          the 8-byte initial value as 16 characters.
 * @param[in]  data_text_length the data text's length, at most 1998.
 * @param[in]  data_text        the data as text.
 * @param[out] mac_text         the 8-byte MAC as 16 characters; must hold 17.
 * @return 16; 0 with an empty text for a length over the limit or negative, or a null pointer.
 */
TARNIV_API int TARNIV_STDCALL TripleMACVB(const char *key_text, const char *iv_text, int data_text_length,
                                          const char *data_text, char *mac_text);
/**
 * @brief SHA1 of the bytes given as hexadecimal text.
 * @param[in]  data_text   the data as zero-terminated text (an odd last character is dropped).
 * @param[in]  ignored     not used.
 * @param[out] digest_text the 20-byte digest as 40 characters; must hold 41.
 * @retval 1 done.
 * @retval 0 nothing done: a text of fewer than two characters, a null pointer, no memory.
 */
TARNIV_API int TARNIV_STDCALL SHA1VB(const char *data_text, int ignored, char *digest_text);
/** @} */

/* ---- Memory cards ----------------------------------------------------- */

/**
 * @defgroup tarniv_mem Memory cards
 * @brief Detection, reading, writing, protection and codes of synchronous memory cards.
 *
 * Every call checks the handle (0xFFFF for one that is not open, nothing sent),
 * reads the handle's card type (tarniv_types) and routes to that type's
 * family; a type that has no such operation answers 0x6FF0 without an
 * exchange. The families then check, before anything is sent, the start
 * address (0x6B00), the length (0x6A86) and the end of the range (0x6282),
 * and read every write back (0x6581 on a difference). An operation stops at its
 * first failure and leaves on the card what it had already written. A call
 * whose exchange got no whole reply sends nothing more and reports 0x6FF0
 * where it would otherwise have reported 0x9000. After a call that failed on
 * the link part-way, the next memory-card call on the handle first resets the
 * card (its family's reset): codes presented and commands started before are
 * then gone.
 *
 * A memory card has no answer of its own: what a call reads is the level of
 * the card's data line, and a card that has left the slot (pulled, or its
 * power cut) leaves that line floating high. The reads of types 9, 10, 12 and
 * 13 judge nothing in what they read, so there an empty slot reads as ones
 * with 0x9000, and so does MEM_verify on types 9 and 10; the other types fail
 * (each read's reference says how). Where it matters, test ICC_present before
 * and after the call: a card pulled in the middle of a read is seen only after.
 * ICC_present leaves the handle's type unknown, so set or detect it again
 * (MEM_SetType, MEM_GetType) before the next memory-card call.
 *
 * Sizes by type (bytes for the _bin calls, bits for the _bit calls):
 * | Type | _bin | _bit | protection (_p) | codes |
 * |---|---|---|---|---|
 * | 8 | 2048 (0x800) | — | — | — |
 * | 9 | 1024 | — | one flag per byte | 0x02 |
 * | 10 | 256 | — | bytes 0 to 31 | 0x03 |
 * | 11 | 52, read and write | 416 | — | 0x02, 0x14 |
 * | 12, 13 | 16, read only | 128 | — | — |
 * | 14 to 17 | 196 on a 1568-bit card (17: no _bin) | 1568 | fuse (MEM_write_bin_p) | 0x02, 0x16, 0x24, 0x34 |
 * | 18 | 2048 | 16384 | fuse (MEM_write_bin_p) | 0x02 + 0x10 * k, k 0 to 8 |
 * | 19 | 8192 (0x2000) | — | — | — |
 * | 20 | 540672 (2048 pages of 264) | — | — | — |
 * | 21 | 0x880: zones 0 to 7 at 0x000, configuration at 0x800 | — | fuses (MEM_write_bin_p) | 0x03 + 0x10 * n, n 0 to 15 |
 *
 * The AT88 types take their bounds from the header the card shows (1568 or
 * 16384 bits), not from the type code. None of these calls catches a fault on
 * a bad non-null buffer: buffers must be valid memory of the sizes given.
 *
 * Threads: calls on one handle run one at a time, each whole (every
 * microprogram of an operation); MEM_AT88_SetFusepin changes a flag of the
 * whole process. Worst-case wait: against a silent reader one exchange
 * after the work already done (the call sends nothing after the first exchange
 * that got no whole reply); a working reader and card take one exchange per
 * microprogram, MEM_GetType and MEM_Reset up to three detections.
 * @{
 */

/**
 * @brief Detects the card and resets it for its type; returns the answer to reset.
 *
 * Detects as MEM_GetType does, resets the card the way its family expects, and
 * on a failed reset detects and resets once more.
 * @param[in]  handle a handle from CT_open.
 * @param[out] length the answer's length (4).
 * @param[out] answer the four answer-to-reset bytes; must hold 4 bytes.
 * @return 0x9000; 0x6FF0 no card recognised, a reset that failed twice or a
 *         reply of the wrong length; a family reset's status (type 8: the
 *         status of its reader setting commands); 0xFFFF bad handle or null pointer.
 */
TARNIV_API int TARNIV_STDCALL MEM_Reset(int handle, unsigned char *length, unsigned char *answer);
/**
 * @brief Detects the type of the memory card in the reader and stores it in the handle.
 *
 * Sets the node address to 0x12 (not restored), three reader settings, resets
 * the card and maps the first two answer-to-reset bytes to a type; a card that
 * answers 00 00 or FF FF is probed as a two-wire bus card (8, then 19) and as
 * type 20.
 * @param[in]  handle    a handle from CT_open.
 * @param[out] type_code the type found (tarniv_types), TARNIV_TYPE_UNKNOWN when
 *                       none; unchanged on 0x6FF0.
 * @retval 0x9000 a type was recognised.
 * @retval 0x6F00 the card was not recognised (type 255 stored).
 * @retval 0x6FF0 a reply of the wrong length (no reader answer, no card): type unchanged.
 * @retval 0xFFFF bad handle or null pointer.
 */
TARNIV_API int TARNIV_STDCALL MEM_GetType(int handle, unsigned char *type_code);
/**
 * @brief Stores a card type in the handle without looking at the card (the only way to types 14, 16, 17).
 * @param[in] handle    a handle from CT_open.
 * @param[in] type_code the type; its low byte is stored whatever it is (300 stores 44).
 * @retval 0x9000 stored.
 * @retval 0xFFFF bad handle.
 */
TARNIV_API int TARNIV_STDCALL MEM_SetType(int handle, int type_code);
/**
 * @brief Reads bytes of a memory card.
 *
 * Types 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21 (see the size table).
 * Type 21 reads across its zones as one address space (a zone behind a read
 * password needs MEM_verify with that password first in the same power-up).
 * @param[in]  handle  a handle from CT_open.
 * @param[in]  address the first byte address.
 * @param[in]  length  the number of bytes, at least 1.
 * @param[out] buffer  the bytes read; must hold @p length bytes.
 * @return 0x9000; 0x6B00 address outside the card; 0x6A86 length 0, negative or
 *         over the card; 0x6282 range past the end (type 21: past the end of a
 *         zone too, or a later piece of the read failed); 0x6281 a read exchange
 *         failed (types 8, 21); 0x6200 type 19: the address was not acknowledged;
 *         0x6F00 type 21: command or address not acknowledged; 0x6FF0 type
 *         without the operation (17), a wrong reply, an AT88 or 416-bit card
 *         whose header is not known; 0xFFFF bad handle or null buffer.
 * @warning A card that is not there (pulled, or its power cut, before or
 * during the call) reads as FF bytes with 0x9000 on types 9, 10, 12 and 13;
 * a card pulled part-way gives its own bytes up to that point and FF after.
 * Types 8, 11, 14 to 18, 20 and 21 answer 0x6FF0 then, type 19 0x6200. Call
 * ICC_present after the read (and before it) where an FF byte must be the card's.
 */
TARNIV_API int TARNIV_STDCALL MEM_read_bin(int handle, int address, int length, unsigned char *buffer);
/**
 * @brief Writes bytes of a memory card and reads them back.
 *
 * Types 8, 9, 10, 11, 14, 15, 16, 18, 19, 20, 21. Types 9, 10 write only
 * after their code was presented (MEM_verify) and only bytes not protected;
 * type 11 programs zero bits only (MEM_erase_bit brings a byte back) and takes
 * the low byte of @p length; types 14 to 16 need a 1568-bit card, type 18 a
 * 16384-bit card.
 * @param[in] handle  a handle from CT_open.
 * @param[in] address the first byte address.
 * @param[in] length  the number of bytes, at least 1.
 * @param[in] data    the bytes to write.
 * @return 0x9000; 0x6B00, 0x6A86, 0x6282 as MEM_read_bin (type 19: 0x6A84 for
 *         length 0 or over 8192); 0x6581 a byte refused or read back different;
 *         0x6500 type 21: the last partial page was not acknowledged; 0x6F00
 *         type 21: not acknowledged; 0x6FF0 type without the operation (12, 13,
 *         17), a wrong reply, the wrong AT88 geometry; 0xFFFF bad handle or null data;
 *         0x6582 (TARNIV_SW_NEIGHBOUR_ERASED) types 14 to 16 only: the card writes
 *         whole 16-bit words, erasing each before writing it, so a range that
 *         starts or ends inside a word takes the byte beside it along; this call
 *         failed after such an erase and could not show that byte back as it was:
 *         it may now read FF (read it, and write it again if it matters). Every
 *         other failure of these types leaves the bytes beside the range as they were.
 */
TARNIV_API int TARNIV_STDCALL MEM_write_bin(int handle, int address, int length, const unsigned char *data);
/**
 * @brief Reads bytes with their protection: types 9 (SLE4428 kind) and 10 (SLE4442 kind).
 * @param[in]  handle  a handle from CT_open.
 * @param[in]  address the first byte address (type 10: below 32, the protected area).
 * @param[in]  length  the number of bytes, at least 1.
 * @param[out] buffer  2 * @p length bytes: per card byte its value, then its
 *                     flag, 0 = protected, 1 = still writable.
 * @return 0x9000; 0x6B00, 0x6A86, 0x6282 as MEM_read_bin; 0x6FF0 other types or
 *         a wrong reply; 0xFFFF bad handle or null buffer.
 * @warning A card that is not there (pulled, or its power cut, before or
 * during the call) reads with 0x9000 as FF bytes, each flagged 1 (still
 * writable), on both types. Call ICC_present after the read (and before it)
 * where the difference matters.
 */
TARNIV_API int TARNIV_STDCALL MEM_read_bin_p(int handle, int address, int length, unsigned char *buffer);
/**
 * @brief Protects bytes for good, or burns a fuse.
 *
 * Types 9 and 10: writes each byte with its protection flag, as pairs laid out
 * as MEM_read_bin_p gives them, and reads them back (a byte protected by
 * this call can never be written again). Types 14 to 18: programs a 0 into the
 * bit at bit address @p address with the reset line held, the way the fuses
 * are blown (@p length and @p data are ignored; 0x9000 unless the link failed). Type 21:
 * burns the next fuse of the card for good; the other arguments are ignored.
 * @param[in] handle  a handle from CT_open.
 * @param[in] address types 9, 10: the first byte address; 14 to 18: the bit address; 21: ignored.
 * @param[in] length  types 9, 10: the number of bytes; others: ignored.
 * @param[in] data    types 9, 10: 2 * @p length bytes; others: ignored (may be null).
 * @return 0x9000; 0x6B00, 0x6A86, 0x6282 as MEM_read_bin; 0x6581 read back
 *         different, or a fuse that did not change; 0x6983 type 21: no fuse left;
 *         0x6FF0 other types or a wrong reply; 0xFFFF bad handle or null data (9, 10).
 */
TARNIV_API int TARNIV_STDCALL MEM_write_bin_p(int handle, int address, int length, const unsigned char *data);
/**
 * @brief Reads bits of a memory card: types 11 to 18.
 * @param[in]  handle      a handle from CT_open.
 * @param[in]  bit_address the first bit (types 12, 13: only its low byte counts).
 * @param[in]  count       the number of bits, at least 1.
 * @param[out] bits        one byte per bit, 0 or 1; must hold @p count bytes.
 * @return 0x9000; 0x6B00 start outside the card (AT88 1568-bit: the last bit,
 *         1567, cannot start a read); 0x6A86 count 0 or over the card; 0x6282
 *         past the end; 0x6FF0 other types, a wrong reply or an unknown header;
 *         0xFFFF bad handle or null buffer.
 * @warning A card that is not there (pulled, or its power cut, before or
 * during the call) reads as 1 bits with 0x9000 on types 12 and 13; types 11
 * and 14 to 18 answer 0x6FF0 then (their header reads as not known). Call
 * ICC_present after the read (and before it) where a 1 bit must be the card's.
 */
TARNIV_API int TARNIV_STDCALL MEM_read_bit(int handle, int bit_address, int count, unsigned char *bits);
/**
 * @brief Writes bits of a memory card: types 11 to 18 (a bit goes from 1 to 0 only; MEM_erase_bit brings ones back).
 * @param[in] handle      a handle from CT_open.
 * @param[in] bit_address the first bit.
 * @param[in] count       the number of bits, at least 1.
 * @param[in] bits        one byte per bit, 0 or 1.
 * @return 0x9000; 0x6B00 (types 12, 13: 0x6200) start outside the card; 0x6A86
 *         count 0 or over the card; 0x6282 past the end; 0x6581 a bit did not
 *         read back as written; 0x6FF0 other types, a wrong reply or an unknown
 *         header; 0xFFFF bad handle or null buffer.
 */
TARNIV_API int TARNIV_STDCALL MEM_write_bit(int handle, int bit_address, int count, const unsigned char *bits);
/**
 * @brief Erases at a bit address: types 11 to 18 (the byte or word that holds
 *        it returns to all ones; types 12, 13: the bit is written and the byte
 *        after it erased).
 * @param[in] handle      a handle from CT_open.
 * @param[in] bit_address the bit.
 * @return 0x9000; 0x6B00 outside the card; 0x6581 the erased unit is not all
 *         ones; 0x6FF0 other types, a wrong reply or an unknown header; 0xFFFF bad handle.
 */
TARNIV_API int TARNIV_STDCALL MEM_erase_bit(int handle, int bit_address);
/**
 * @brief Presents a code, password or key to the card.
 *
 * @warning On 0x9000 the call OVERWRITES code[0] with the attempts the card has
 * after the comparison (type 9: 8, type 10: 3, type 21: 8, types 11 and 14 to
 * 18: their count; 0 for the erase keys 0x16 and 0x24). A caller that presents
 * the same buffer again sends another code and spends an attempt: copy the code
 * into a fresh buffer for every call. On any other status the buffer is left
 * as the card's family left it.
 *
 * Types 9, 10, 11, 14 to 18, 21 (key codes in tarniv_keys). The card spends an
 * attempt before it compares; the right code gives the attempts back. The
 * call judges the card by what its data line reads back: an empty slot (a
 * card pulled or its power cut, before or during the call) reads as a full
 * attempt counter and gives 0x9000 on types 9 and 10, exactly as a card that
 * accepted the code; types 11, 14 to 18 and 21 fail then (0x6FF0, 0x6F00). Test
 * with ICC_present before and after the call where that matters.
 *
 * @warning A verification that fails on the link (no reply, a damaged reply,
 * the reader busy) may already have spent one attempt of the card's counter:
 * the card spends it before it compares, and the reply that would have told
 * the caller is the one that was lost. Nothing restores that attempt, and the
 * status does not say it was spent. Before trying again, read the counter
 * afresh: from memory where the family keeps it readable (type 9: byte 0x3FD;
 * types 14 to 18: byte 12, and type 18's zone counters; type 21: the password's
 * counter in the configuration zone; type 11: bits 80 to 83), else by the next
 * verification's status, which reports the attempts left. MEM_change_pin,
 * which presents the old code first, is under the same rule.
 * @param[in]     handle   a handle from CT_open.
 * @param[in]     key_code which code and its length (tarniv_keys); low byte counts.
 * @param[in,out] code     the code bytes (the key code's low nibble gives their
 *                         number); byte 0 receives the attempts on success.
 * @return 0x9000 accepted; 0x63C0 + n wrong, n attempts left (type 9: 0 to 7,
 *         type 10: 0 to 2, type 11: 0 to 3, AT88: 0 to 7, also 0x63C0 when none
 *         was left, type 21: 0 to 7); 0x6983 no attempt left (types 9, 10), no
 *         erase-counter bit left (type 11), key code 0x34 (always); 0x6300 AT88:
 *         the attempt bit could not be spent; 0x6A86 key code refused (types 9,
 *         10, 21); 0x6FF0 key code refused (11, 14 to 18), other types, a wrong
 *         reply; 0x6F00 AT88 header not known; 0xFFFF bad handle or null code.
 */
TARNIV_API int TARNIV_STDCALL MEM_verify(int handle, int key_code, unsigned char *code);
/**
 * @brief Changes a code: presents the old one and writes the new one (types 9, 10, 11, 14 to 18).
 *
 * The attempts are not passed back, and neither buffer is changed.
 * @param[in] handle   a handle from CT_open.
 * @param[in] key_code type 9: 0x02, type 10: 0x03, types 11 and 14 to 18: 0x02 (tarniv_keys).
 * @param[in] old_code the code in force (its key code's length).
 * @param[in] new_code the new code (the same length).
 * @return 0x9000; a status of MEM_verify when the old code is refused; 0x6581
 *         the new code did not read back; 0x6A86 key code refused; 0x6FF0
 *         other types or a wrong reply; 0xFFFF bad handle or null pointer.
 */
TARNIV_API int TARNIV_STDCALL MEM_change_pin(int handle, int key_code, const unsigned char *old_code,
                                             const unsigned char *new_code);
/**
 * @brief Mutual authentication with an AT88SC1608-kind card (type 21).
 *
 * Reads the card's cryptogram, computes the response from the host random and
 * the secret seed, presents it, and checks the new cryptogram the card stored.
 * The card type stored in the handle is not looked at.
 * @param[in] handle      a handle from CT_open.
 * @param[in] host_random the host's 8 random bytes.
 * @param[in] secret_seed the card's 8-byte secret seed.
 * @return 0x9000 authenticated; 0x9001 accepted, but the cryptogram read back
 *         is not the expected one; 0x63C0 + n refused, n attempts left (0 to 7);
 *         0x6FF0 a wrong reply or a missing acknowledge (also a bad handle or
 *         no card: the handle is not checked first); 0x6F00 not acknowledged;
 *         0xFFFF a null pointer (nothing sent).
 */
TARNIV_API int TARNIV_STDCALL MEM_AT1608_Auth(int handle, const unsigned char *host_random,
                                              const unsigned char *secret_seed);
/**
 * @brief Sets the level of the AT88 cards' fuse line for every later AT88 call of the process.
 * @param[in] value nonzero low byte: 1 (the default, keeps a card whose issuer
 *                  fuse is intact in personalisation); zero low byte: 0.
 * @return 0x9000.
 * One flag per process, shared by every handle and thread.
 */
TARNIV_API int TARNIV_STDCALL MEM_AT88_SetFusepin(int value);
/** @} */

/* ---- Cryptographic utilities ----------------------------------------- */

/**
 * @defgroup tarniv_crypto Cryptographic utilities
 * @brief DES (FIPS 46-3), two-key triple DES, ISO/IEC 9797-1 MACs and SHA-1 (FIPS 180-4); no reader.
 *
 * Nothing is reported: every length is accepted; room for the padding and the
 * output is the caller's duty. A null pointer makes the call do nothing (the
 * functions with a result return 0). Reentrant.
 * @{
 */

/* schedule: 768 bytes, round keys K1..K16, 48 bytes of 0/1 each. */
/**
 * @brief Builds the DES key schedule of an 8-byte key (parity bits ignored).
 * @param[out] schedule 768 bytes: round keys K1 to K16, 48 bytes of 0 or 1 each.
 * @param[in]  key      the 8-byte key.
 */
TARNIV_API void TARNIV_STDCALL DESsubkey(unsigned char *schedule, const unsigned char *key);
/**
 * @brief Enciphers one 8-byte block. cdecl.
 * @param[in]  schedule the schedule from DESsubkey.
 * @param[out] output   8 bytes (may be @p input).
 * @param[in]  input    8 bytes.
 */
TARNIV_API void TARNIV_CDECL DEScrypt(const unsigned char *schedule, unsigned char *output, const unsigned char *input);
/**
 * @brief Deciphers one 8-byte block.
 * @param[in]  schedule the schedule from DESsubkey.
 * @param[out] output   8 bytes (may be @p input).
 * @param[in]  input    8 bytes.
 */
TARNIV_API void TARNIV_STDCALL DESdecrypt(const unsigned char *schedule, unsigned char *output,
                                          const unsigned char *input);
/* mode 1 enciphers, anything else deciphers; data is padded in place. */
/**
 * @brief DES in ECB mode over a buffer.
 *
 * A length that is not a multiple of 8 is padded in @p data with 0x80 and
 * zeros up to the next multiple of 8.
 * @param[in]     mode   1 enciphers, anything else deciphers (low 8 bits count).
 * @param[in]     key    8 bytes.
 * @param[in]     length the data length.
 * @param[in,out] data   the data; must hold the padded length p.
 * @param[out]    output p bytes.
 * @return p, the length rounded up to a multiple of 8 (0 for 0); 0 for a null pointer.
 */
TARNIV_API int TARNIV_STDCALL SingleDES(int mode, const unsigned char *key, unsigned int length, unsigned char *data,
                                        unsigned char *output);
/**
 * @brief Two-key triple DES (E K1, D K2, E K1) in ECB mode over a buffer, padded as SingleDES.
 * @param[in]     mode   1 enciphers, anything else deciphers (low 8 bits count).
 * @param[in]     key    16 bytes: K1 then K2.
 * @param[in]     length the data length.
 * @param[in,out] data   the data; must hold the padded length p.
 * @param[out]    output p bytes.
 * @return the low 16 bits of p; 0 for a null pointer.
 */
TARNIV_API int TARNIV_STDCALL TripleDES(int mode, const unsigned char *key, unsigned int length, unsigned char *data,
                                        unsigned char *output);
/**
 * @brief DES CBC-MAC (ISO/IEC 9797-1 algorithm 1, padding method 2) from an initial value.
 *
 * The data is always padded in place with 0x80 and zeros to the next multiple
 * of 8 (a whole block for a multiple of 8).
 * @param[in]     key    8 bytes.
 * @param[in]     iv     the 8-byte initial chaining value.
 * @param[in]     length the data length.
 * @param[in,out] data   the data; must hold (length / 8 + 1) * 8 bytes.
 * @param[out]    mac    8 bytes.
 * @return 8; 0 for a null pointer.
 */
TARNIV_API int TARNIV_STDCALL SingleMAC(const unsigned char *key, const unsigned char *iv, unsigned int length,
                                        unsigned char *data, unsigned char *mac);
/**
 * @brief Retail MAC (ISO/IEC 9797-1 algorithm 3, padding method 2) from an initial value.
 * @param[in]     key    16 bytes: K1 then K2.
 * @param[in]     iv     the 8-byte initial chaining value.
 * @param[in]     length the data length.
 * @param[in,out] data   the data, padded in place as SingleMAC; must hold (length / 8 + 1) * 8 bytes.
 * @param[out]    mac    8 bytes.
 * @return 8; 0 for a null pointer.
 */
TARNIV_API int TARNIV_STDCALL TripleMAC(const unsigned char *key, const unsigned char *iv, unsigned int length,
                                        unsigned char *data, unsigned char *mac);
/**
 * @brief The SHA-1 digest of a buffer.
 * @param[in]  data   the bytes (may be null when @p length is 0).
 * @param[in]  length the number of bytes; negative counts as 0.
 * @param[out] digest 20 bytes.
 */
TARNIV_API void TARNIV_STDCALL SHA1(const unsigned char *data, int length, unsigned char *digest);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* TARNIV_H */
