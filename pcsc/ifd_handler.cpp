// SPDX-License-Identifier: MIT
// The reader driver for pcscd: an IFD handler of the version-3 interface over
// the library's own calls. One reader (a Lun's high half) is one handle of
// CT_open with one slot; every call on it holds the reader's lock, so the
// library sees one thread at a time per handle, and readers run in parallel.
//
// A processor card is reset with ICC_reset and spoken to through the T=0
// exchange (ICC_tsi_apiT0), its answer to reset passed on as it came. A
// memory card is detected and reset with MEM_Reset and answers the
// storage-card commands of class FF (storage_commands.cpp).
//
// Presence is the reader's own (ICC_present), with the handle's card type put
// back afterwards: a detected or selected type and a presented code outlive
// pcscd's polling.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "pcsc/device_name.h"
#include "pcsc/storage_commands.h"
#include "tarniv.h"
#include "tarniv_core.h"

#define IFD_EXPORT extern "C" __attribute__((visibility("default")))

namespace tarniv::pcsc {

namespace {

constexpr int kSwOk = 0x9000;
constexpr int kSwFailed = 0xFFFF;
constexpr int kSwBusy = 0x6FF0;
constexpr int kReaders = 16;  // readers one driver instance serves at once
// How often the polling function asks the reader: a card's coming or going
// is seen within this and one exchange; one short exchange every quarter
// second leaves a 9600-baud line almost idle.
constexpr std::chrono::milliseconds kPollInterval{250};

// The vendor control codes (SCardControl).
constexpr DWORD kControlFusePin = SCARD_CTL_CODE(3500);        // 1 byte: the AT88 fuse line level
constexpr DWORD kControlReaderCommand = SCARD_CTL_CODE(3501);  // a reader command, with raw=on

enum class Card { kNone, kProcessor, kMemory };
enum class Seen { kPresent, kAbsent, kUnknown };

struct Reader {
    std::mutex lock;  // held for every library call on `handle`
    int handle = -1;
    DeviceName name;
    Card card = Card::kNone;
    MemoryCard memory;
    std::vector<uint8_t> atr;

    // The polling function's state.
    std::mutex poll_lock;
    std::condition_variable poll_wake;
    bool poll_stop = false;
    Seen reported = Seen::kAbsent;  // what IFDHICCPresence last told pcscd
};

std::mutex g_readers_lock;
std::map<DWORD, std::shared_ptr<Reader>> g_readers;

DWORD reader_key(DWORD lun) { return lun >> 16; }

std::shared_ptr<Reader> find(DWORD lun) {
    std::lock_guard<std::mutex> guard(g_readers_lock);
    auto it = g_readers.find(reader_key(lun));
    return it == g_readers.end() ? nullptr : it->second;
}

// The reader's presence answer, with the card type the handle held put back
// (ICC_present forgets it). Hold the reader's lock.
Seen ask_presence(int handle, uint8_t keep_type) {
    const int sw = ICC_present(handle);
    if (keep_type != 255) MEM_SetType(handle, keep_type);
    if (sw == kSwOk) return Seen::kPresent;
    if (sw == kSwFailed || sw == kSwBusy) return Seen::kUnknown;
    return Seen::kAbsent;
}

uint8_t kept_type(const Reader& r) { return r.card == Card::kMemory ? r.memory.type : 255; }

Presence storage_presence(int handle, const MemoryCard& card) {
    switch (ask_presence(handle, card.type)) {
        case Seen::kPresent: return Presence::kPresent;
        case Seen::kAbsent: return Presence::kAbsent;
        case Seen::kUnknown: break;
    }
    return Presence::kUnknown;
}

void forget_card(Reader& r) {
    r.card = Card::kNone;
    r.memory = MemoryCard{};
    r.atr.clear();
}

// Resets whatever card is there and keeps its answer. Hold the reader's lock.
RESPONSECODE power_up(Reader& r) {
    forget_card(r);
    unsigned char length = 0, answer[256] = {};
    int sw = ICC_reset(r.handle, &length, answer);
    if (sw == kSwFailed) return IFD_COMMUNICATION_ERROR;
    if (sw == kSwOk && length > 0 && length <= MAX_ATR_SIZE && (answer[0] == 0x3B || answer[0] == 0x3F)) {
        r.card = Card::kProcessor;
        r.atr.assign(answer, answer + length);
        return IFD_SUCCESS;
    }
    // No processor card: a memory card, detected and reset for its type.
    length = 0;
    std::memset(answer, 0, sizeof answer);
    sw = MEM_Reset(r.handle, &length, answer);
    if (sw == kSwFailed) return IFD_COMMUNICATION_ERROR;
    MemoryCard m;
    if (sw == kSwOk) {
        uint8_t type = 255;
        if (core::card_type(r.handle, &type) != kSwOk) return IFD_COMMUNICATION_ERROR;
        m.type = m.detected = type;
        std::memcpy(m.chip_answer, answer, std::min<size_t>(length, 4));
    } else {
        // Nothing the library knows by its answer: a card all the same when
        // the reader says one is there (a type can be selected then).
        const Seen seen = ask_presence(r.handle, 255);
        if (seen == Seen::kUnknown) return IFD_COMMUNICATION_ERROR;
        if (seen == Seen::kAbsent) return IFD_ERROR_POWER_ACTION;
    }
    r.card = Card::kMemory;
    r.memory = m;
    r.atr = storage_atr(m, r.name.chip_atr);
    return IFD_SUCCESS;
}

RESPONSECODE transmit_processor(Reader& r, const uint8_t* command, DWORD length, uint8_t* out, DWORD* out_length) {
    int reply_length = 0;
    unsigned char reply[256] = {};
    const int sw = ICC_tsi_apiT0(r.handle, length, command, &reply_length, reply);
    // A status no card gives is the link's failure (0xFFFF, or a damaged block's PCB).
    const int sw1 = sw >> 8;
    if (sw == kSwFailed || !((sw1 >= 0x61 && sw1 <= 0x6F) || (sw1 >= 0x90 && sw1 <= 0x9F)))
        return IFD_COMMUNICATION_ERROR;
    if (reply_length < 0 || reply_length > 256) return IFD_COMMUNICATION_ERROR;
    if (*out_length < static_cast<DWORD>(reply_length) + 2) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, reply, static_cast<size_t>(reply_length));
    out[reply_length] = static_cast<uint8_t>(sw >> 8);
    out[reply_length + 1] = static_cast<uint8_t>(sw);
    *out_length = static_cast<DWORD>(reply_length) + 2;
    return IFD_SUCCESS;
}

RESPONSECODE transmit_memory(Reader& r, const uint8_t* command, DWORD length, uint8_t* out, DWORD* out_length) {
    std::vector<uint8_t> reply;
    if (length >= 1 && command[0] == 0xFF) {
        Result result = run_storage_command(r.handle, r.memory, command, length, storage_presence);
        if (result.outcome == Outcome::kLinkFailed) return IFD_COMMUNICATION_ERROR;
        if (result.outcome == Outcome::kCardGone) {
            forget_card(r);
            return IFD_ICC_NOT_PRESENT;
        }
        reply = std::move(result.reply);
    } else {
        reply = {0x6E, 0x00};  // a memory card takes no card commands but the storage-card ones
    }
    if (*out_length < reply.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, reply.data(), reply.size());
    *out_length = static_cast<DWORD>(reply.size());
    return IFD_SUCCESS;
}

// pcscd's polling thread: returns when the card's presence differs from what
// IFDHICCPresence last reported, when asked to stop, or at the time-out.
// pcscd asks it to stop whenever it wants its loop to go round (a stop is
// one wake-up, not the thread's end): the request is consumed by the return
// it causes, and the next call waits again.
RESPONSECODE poll_presence(DWORD lun, int timeout_ms) {
    std::shared_ptr<Reader> r = find(lun);
    if (r == nullptr) return IFD_COMMUNICATION_ERROR;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 60 * 60 * 1000);
    auto stopped = [&] {
        if (!r->poll_stop) return false;
        r->poll_stop = false;
        return true;
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> wait(r->poll_lock);
            if (stopped()) return IFD_SUCCESS;
        }
        Seen seen;
        {
            std::lock_guard<std::mutex> guard(r->lock);
            seen = ask_presence(r->handle, kept_type(*r));
        }
        {
            std::unique_lock<std::mutex> wait(r->poll_lock);
            if (seen != r->reported) return IFD_SUCCESS;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return IFD_RESPONSE_TIMEOUT;
            r->poll_wake.wait_for(wait, std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now),
                                  [&] { return r->poll_stop; });
            if (stopped()) return IFD_SUCCESS;
        }
    }
}

RESPONSECODE stop_polling(DWORD lun) {
    std::shared_ptr<Reader> r = find(lun);
    if (r == nullptr) return IFD_SUCCESS;
    std::lock_guard<std::mutex> wait(r->poll_lock);
    r->poll_stop = true;
    r->poll_wake.notify_all();
    return IFD_SUCCESS;
}

RESPONSECODE open_channel(DWORD lun, const std::string& text) {
    const std::optional<DeviceName> name = parse_device_name(text);
    if (!name) return IFD_COMMUNICATION_ERROR;
    {
        std::lock_guard<std::mutex> guard(g_readers_lock);
        if (g_readers.count(reader_key(lun)) != 0) return IFD_COMMUNICATION_ERROR;
        if (g_readers.size() >= static_cast<size_t>(kReaders)) return IFD_COMMUNICATION_ERROR;
    }
    const int handle = CT_open(name->port.c_str(), name->speed_or_mode(), name->parity);
    if (handle == -1) return IFD_NO_SUCH_DEVICE;
    auto r = std::make_shared<Reader>();
    r->handle = handle;
    r->name = *name;
    std::lock_guard<std::mutex> guard(g_readers_lock);
    g_readers[reader_key(lun)] = std::move(r);
    return IFD_SUCCESS;
}

template <class T>
RESPONSECODE give(PDWORD length, PUCHAR value, const T& v) {
    if (*length < sizeof v) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(value, &v, sizeof v);
    *length = sizeof v;
    return IFD_SUCCESS;
}

}  // namespace

}  // namespace tarniv::pcsc

using namespace tarniv::pcsc;

IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    if (DeviceName == nullptr) return IFD_COMMUNICATION_ERROR;
    return open_channel(Lun, DeviceName);
}

IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    const std::optional<std::string> port = channel_port(static_cast<uint32_t>(Channel));
    if (!port) return IFD_COMMUNICATION_ERROR;
    return open_channel(Lun, *port);
}

IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    std::shared_ptr<Reader> r;
    {
        std::lock_guard<std::mutex> guard(g_readers_lock);
        auto it = g_readers.find(reader_key(Lun));
        if (it == g_readers.end()) return IFD_SUCCESS;
        r = it->second;
        g_readers.erase(it);
    }
    {
        std::lock_guard<std::mutex> wait(r->poll_lock);
        r->poll_stop = true;
        r->poll_wake.notify_all();
    }
    std::lock_guard<std::mutex> guard(r->lock);
    CT_close(r->handle);
    r->handle = -1;
    return IFD_SUCCESS;
}

IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    if (Length == nullptr || Value == nullptr) return IFD_COMMUNICATION_ERROR;
    switch (Tag) {
        case TAG_IFD_SLOTS_NUMBER: return give(Length, Value, static_cast<uint8_t>(1));
        case TAG_IFD_SIMULTANEOUS_ACCESS: return give(Length, Value, static_cast<uint8_t>(kReaders));
        // Readers are independent: each has its handle and its lock.
        case TAG_IFD_THREAD_SAFE: return give(Length, Value, static_cast<uint8_t>(1));
        case TAG_IFD_SLOT_THREAD_SAFE: return give(Length, Value, static_cast<uint8_t>(0));
        case TAG_IFD_POLLING_THREAD_WITH_TIMEOUT: {
            RESPONSECODE (*f)(DWORD, int) = poll_presence;
            return give(Length, Value, f);
        }
        // It waits on a lock of its own: stopped by TAG_IFD_STOP_POLLING_THREAD, never cancelled.
        case TAG_IFD_POLLING_THREAD_KILLABLE: return give(Length, Value, static_cast<uint8_t>(0));
        case TAG_IFD_STOP_POLLING_THREAD: {
            RESPONSECODE (*f)(DWORD) = stop_polling;
            return give(Length, Value, f);
        }
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: {
            std::shared_ptr<Reader> r = find(Lun);
            if (r == nullptr) return IFD_COMMUNICATION_ERROR;
            std::lock_guard<std::mutex> guard(r->lock);
            if (*Length < r->atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
            std::memcpy(Value, r->atr.data(), r->atr.size());
            *Length = static_cast<DWORD>(r->atr.size());
            return IFD_SUCCESS;
        }
        default: return IFD_ERROR_TAG;
    }
}

IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) { return IFD_ERROR_TAG; }

IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
    std::shared_ptr<Reader> r = find(Lun);
    if (r == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> guard(r->lock);
    if (Protocol == SCARD_PROTOCOL_T0) return IFD_SUCCESS;
    // A memory card has no transmission protocol: either name will do.
    if (Protocol == SCARD_PROTOCOL_T1 && r->card == Card::kMemory) return IFD_SUCCESS;
    return IFD_PROTOCOL_NOT_SUPPORTED;
}

IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    if (Atr == nullptr || AtrLength == nullptr) return IFD_COMMUNICATION_ERROR;
    std::shared_ptr<Reader> r = find(Lun);
    if (r == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> guard(r->lock);
    const DWORD room = *AtrLength;
    *AtrLength = 0;
    switch (Action) {
        case IFD_POWER_DOWN: forget_card(*r); return IFD_SUCCESS;
        case IFD_POWER_UP:
        case IFD_RESET: {
            const RESPONSECODE rc = power_up(*r);
            if (rc != IFD_SUCCESS) return rc;
            if (room < r->atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
            std::memcpy(Atr, r->atr.data(), r->atr.size());
            *AtrLength = static_cast<DWORD>(r->atr.size());
            return IFD_SUCCESS;
        }
        default: return IFD_NOT_SUPPORTED;
    }
}

IFD_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer, DWORD TxLength,
                                          PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER) {
    if (RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
    const DWORD room = *RxLength;
    *RxLength = 0;
    if (TxBuffer == nullptr || RxBuffer == nullptr || TxLength == 0) return IFD_COMMUNICATION_ERROR;
    std::shared_ptr<Reader> r = find(Lun);
    if (r == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> guard(r->lock);
    DWORD n = room;
    RESPONSECODE rc = IFD_ICC_NOT_PRESENT;
    if (r->card == Card::kProcessor) rc = transmit_processor(*r, TxBuffer, TxLength, RxBuffer, &n);
    else if (r->card == Card::kMemory) rc = transmit_memory(*r, TxBuffer, TxLength, RxBuffer, &n);
    if (rc == IFD_SUCCESS) *RxLength = n;
    return rc;
}

IFD_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                                    PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    if (pdwBytesReturned == nullptr) return IFD_COMMUNICATION_ERROR;
    *pdwBytesReturned = 0;
    std::shared_ptr<Reader> r = find(Lun);
    if (r == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> guard(r->lock);
    // No PC/SC part 10 features: the list is empty.
    if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST) return IFD_SUCCESS;
    if (dwControlCode == kControlFusePin) {
        if (TxBuffer == nullptr || TxLength != 1 || RxBuffer == nullptr || RxLength < 2)
            return IFD_COMMUNICATION_ERROR;
        const int sw = MEM_AT88_SetFusepin(TxBuffer[0]);
        RxBuffer[0] = static_cast<UCHAR>(sw >> 8);
        RxBuffer[1] = static_cast<UCHAR>(sw);
        *pdwBytesReturned = 2;
        return IFD_SUCCESS;
    }
    if (dwControlCode == kControlReaderCommand) {
        // Raw reader commands reach the card's contacts directly: only where
        // the reader's configuration asks for them.
        if (!r->name.raw_commands) return IFD_ERROR_NOT_SUPPORTED;
        if (TxBuffer == nullptr || TxLength < 1 || TxLength > 255 || RxBuffer == nullptr)
            return IFD_COMMUNICATION_ERROR;
        unsigned char reply_length = 0, reply[255] = {};
        const int sw = ICC_tsi_api(r->handle, static_cast<int>(TxLength), TxBuffer, &reply_length, reply);
        if (r->card == Card::kMemory) MEM_SetType(r->handle, r->memory.type);
        if (sw == kSwFailed) return IFD_COMMUNICATION_ERROR;
        if (RxLength < static_cast<DWORD>(reply_length) + 2u) return IFD_ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(RxBuffer, reply, reply_length);
        RxBuffer[reply_length] = static_cast<UCHAR>(sw >> 8);
        RxBuffer[reply_length + 1] = static_cast<UCHAR>(sw);
        *pdwBytesReturned = reply_length + 2u;
        return IFD_SUCCESS;
    }
    return IFD_ERROR_NOT_SUPPORTED;
}

IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
    std::shared_ptr<Reader> r = find(Lun);
    if (r == nullptr) return IFD_COMMUNICATION_ERROR;
    Seen seen;
    {
        std::lock_guard<std::mutex> guard(r->lock);
        seen = ask_presence(r->handle, kept_type(*r));
        if (seen == Seen::kAbsent) forget_card(*r);
    }
    {
        std::lock_guard<std::mutex> wait(r->poll_lock);
        r->reported = seen;
    }
    if (seen == Seen::kPresent) return IFD_ICC_PRESENT;
    if (seen == Seen::kAbsent) return IFD_ICC_NOT_PRESENT;
    return IFD_COMMUNICATION_ERROR;
}
