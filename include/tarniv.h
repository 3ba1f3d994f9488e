/*
 * tarniv.h - the public interface of the TARNIV smart-card reader library.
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
 */
#ifndef TARNIV_H
#define TARNIV_H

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

/* Status words */
#define TARNIV_SW_OK 0x9000            /* success */
#define TARNIV_SW_FAILED 0xFFFF        /* bad handle, link failure, caught fault */
#define TARNIV_SW_NO_ANSWER 0x6FF0     /* unexpected answer / not offered for the card */
#define TARNIV_SW_UNKNOWN_CARD 0x6F00  /* card type not recognised */
#define TARNIV_SW_WRONG_LENGTH 0x6700  /* input too long for the call */
#define TARNIV_SW_BAD_PARAMETER 0x6A86 /* key code or length refused */
#define TARNIV_SW_BAD_ADDRESS 0x6B00   /* start address out of range */
#define TARNIV_SW_END_OF_DATA 0x6282   /* range runs past the end / short data */
#define TARNIV_SW_WRITE_FAILED 0x6581  /* written data did not read back */
#define TARNIV_SW_BLOCKED 0x6983       /* no attempts left */

/* ---- Reader link ---------------------------------------------------- */

/* Opens "COMn" (or, on POSIX, a device path) at speed_or_mode baud with
 * parity 'E', 'O' or none; or "usbN" with speed_or_mode as the open mode.
 * Returns a handle or -1. */
TARNIV_API int TARNIV_STDCALL CT_open(const char *port_name, int speed_or_mode, int parity);
/* 0 = closed, -1 = failure. The handle is released in both cases. */
TARNIV_API int TARNIV_STDCALL CT_close(int handle);
/* Identification; reply must hold 255 bytes. cdecl. */
TARNIV_API int TARNIV_CDECL CT_version(int handle, unsigned char *reply_length, unsigned char *reply);
/* One command (low 8 bits of command_length) to the reader; reply must hold 255 bytes. */
TARNIV_API int TARNIV_STDCALL ICC_tsi_api(int handle, int command_length, const unsigned char *command,
                                          unsigned char *reply_length, unsigned char *reply);
TARNIV_API int TARNIV_STDCALL IsKeyInsert(const char *port_name);
TARNIV_API int TARNIV_STDCALL GetUsbOpenMode(int key_number);
TARNIV_API void TARNIV_STDCALL SetUsbOpenMode(int key_number, int mode);

/* ---- Processor cards -------------------------------------------------- */

TARNIV_API int TARNIV_STDCALL ICC_reset(int handle, unsigned char *reply_length, unsigned char *reply);
TARNIV_API int TARNIV_STDCALL ICC_present(int handle);
TARNIV_API void TARNIV_STDCALL ICC_set_NAD(int handle, int node_address);
/* Commands up to 505 bytes, replies up to 256 bytes (reply must hold 256). */
TARNIV_API int TARNIV_STDCALL ICC_tsi_apiT0(int handle, unsigned int command_length, const unsigned char *command,
                                            int *reply_length, unsigned char *reply);
TARNIV_API int TARNIV_STDCALL ICC_read_file(int handle, int offset, unsigned int length, unsigned char *data);
TARNIV_API int TARNIV_STDCALL ICC_write_file(int handle, int offset, unsigned int length, const unsigned char *data);

/* ---- Hexadecimal text ------------------------------------------------- */

TARNIV_API unsigned char *TARNIV_STDCALL CHexToBin(unsigned char *bytes, const char *text, int text_length);
TARNIV_API char *TARNIV_STDCALL BinToCHex(char *text, const unsigned char *bytes, int count);
TARNIV_API int TARNIV_STDCALL ICC_tsi_apiVB(int handle, int ignored, const char *command_text,
                                            int *reply_text_length, char *reply_text);
TARNIV_API int TARNIV_STDCALL ICC_tsi_apiT0VB(int handle, int ignored, const char *command_text,
                                              int *reply_text_length, char *reply_text);
TARNIV_API int TARNIV_STDCALL ICC_resetVB(int handle, int *reply_text_length, char *reply_text);
TARNIV_API int TARNIV_STDCALL SingleDESVB(int mode, const char *key_text, int data_text_length,
                                          const char *data_text, char *result_text);
TARNIV_API int TARNIV_STDCALL TripleDESVB(int mode, const char *key_text, int data_text_length,
                                          const char *data_text, char *result_text);
TARNIV_API int TARNIV_STDCALL SingleMACVB(const char *key_text, const char *iv_text, int data_text_length,
                                          const char *data_text, char *mac_text);
TARNIV_API int TARNIV_STDCALL TripleMACVB(const char *key_text, const char *iv_text, int data_text_length,
                                          const char *data_text, char *mac_text);
TARNIV_API int TARNIV_STDCALL SHA1VB(const char *data_text, int ignored, char *digest_text);

/* ---- Memory cards ----------------------------------------------------- */

TARNIV_API int TARNIV_STDCALL MEM_Reset(int handle, unsigned char *length, unsigned char *answer);
TARNIV_API int TARNIV_STDCALL MEM_GetType(int handle, unsigned char *type_code);
TARNIV_API int TARNIV_STDCALL MEM_SetType(int handle, int type_code);
/* Memory-card reads (MEM_read_bin, MEM_read_bin_p, MEM_read_bit): a memory
   card has no answer of its own, so an empty slot (a card pulled, or its power
   cut) reads as all ones, FF bytes or 1 bits, with 0x9000. Test ICC_present
   before and after the read where the difference matters. */
/* After a call that failed on the link part-way, the next memory-card call on
   the handle first resets the card (its family's reset): presented codes and
   started commands are then gone. */
TARNIV_API int TARNIV_STDCALL MEM_read_bin(int handle, int address, int length, unsigned char *buffer);
TARNIV_API int TARNIV_STDCALL MEM_write_bin(int handle, int address, int length, const unsigned char *data);
TARNIV_API int TARNIV_STDCALL MEM_read_bin_p(int handle, int address, int length, unsigned char *buffer);
TARNIV_API int TARNIV_STDCALL MEM_write_bin_p(int handle, int address, int length, const unsigned char *data);
TARNIV_API int TARNIV_STDCALL MEM_read_bit(int handle, int bit_address, int count, unsigned char *bits);
TARNIV_API int TARNIV_STDCALL MEM_write_bit(int handle, int bit_address, int count, const unsigned char *bits);
TARNIV_API int TARNIV_STDCALL MEM_erase_bit(int handle, int bit_address);
/* MEM_verify judges the card by what the data line reads back. An empty slot
   (or a card that lost its contacts) leaves the line floating high, which
   reads as a full attempt counter: the call then reports 0x9000, exactly as
   for a card that accepted the code. Test that a card is there first
   (ICC_present) where the difference matters. */
/* A verification that fails on the link (no reply, a damaged reply, a busy
   reader) may already have spent one attempt of the card's error counter,
   and nothing restores it: read the counter again (a verification with the
   right code reports it, or the family's counter read) before trying more. */
TARNIV_API int TARNIV_STDCALL MEM_verify(int handle, int key_code, unsigned char *code);
TARNIV_API int TARNIV_STDCALL MEM_change_pin(int handle, int key_code, const unsigned char *old_code,
                                             const unsigned char *new_code);
TARNIV_API int TARNIV_STDCALL MEM_AT1608_Auth(int handle, const unsigned char *host_random,
                                              const unsigned char *secret_seed);
TARNIV_API int TARNIV_STDCALL MEM_AT88_SetFusepin(int value);

/* ---- Cryptographic utilities ----------------------------------------- */

/* schedule: 768 bytes, round keys K1..K16, 48 bytes of 0/1 each. */
TARNIV_API void TARNIV_STDCALL DESsubkey(unsigned char *schedule, const unsigned char *key);
TARNIV_API void TARNIV_CDECL DEScrypt(const unsigned char *schedule, unsigned char *output, const unsigned char *input);
TARNIV_API void TARNIV_STDCALL DESdecrypt(const unsigned char *schedule, unsigned char *output,
                                          const unsigned char *input);
/* mode 1 enciphers, anything else deciphers; data is padded in place. */
TARNIV_API int TARNIV_STDCALL SingleDES(int mode, const unsigned char *key, unsigned int length, unsigned char *data,
                                        unsigned char *output);
TARNIV_API int TARNIV_STDCALL TripleDES(int mode, const unsigned char *key, unsigned int length, unsigned char *data,
                                        unsigned char *output);
TARNIV_API int TARNIV_STDCALL SingleMAC(const unsigned char *key, const unsigned char *iv, unsigned int length,
                                        unsigned char *data, unsigned char *mac);
TARNIV_API int TARNIV_STDCALL TripleMAC(const unsigned char *key, const unsigned char *iv, unsigned int length,
                                        unsigned char *data, unsigned char *mac);
TARNIV_API void TARNIV_STDCALL SHA1(const unsigned char *data, int length, unsigned char *digest);

#ifdef __cplusplus
}
#endif

#endif /* TARNIV_H */
