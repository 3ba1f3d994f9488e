// SPDX-License-Identifier: MIT
// One handle shared by many threads: the library runs their calls one at a
// time, each call whole (a memory-card operation of many exchanges, a T=0
// reply completed from the reader's held bytes, a long command whose tail is
// stored first), so every call succeeds and every thread reads back what it
// wrote. A CT_close from yet another thread lets the call in progress finish
// and fails the rest with the closed-handle result. Handles on different
// readers never wait for each other. Run under TSan and ASan too.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/cards/processor_card.h"
#include "emu/cards/sle4442.h"
#include "link/status.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwFailed;
using tarniv::emu::LinkFormat;

using namespace tarniv::test;

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 100;
constexpr int kSle4442 = 10;

// Each thread's own part of either card, so that what it reads back is known.
constexpr int kFileRegion = 0x4000 / kThreads;  // bytes of the processor card's file
constexpr int kMemoryFirst = 32;                 // the SLE4442's bytes past the protected ones
constexpr int kMemoryRegion = (256 - kMemoryFirst) / kThreads;
constexpr int kWriteBytes = 4;                   // one MEM_write_bin
constexpr int kLongWrite = 300;                  // an extended-length write: its tail is stored first
constexpr int kFileCall = 400;                   // three READ/WRITE BINARY chunks

// A reader with a processor card in its slot and an SLE4442 on its contacts.
struct TwoCardReader {
    explicit TwoCardReader(LinkFormat format) : reader(format, nullptr, 8) {
        reader.firmware().insert_card(processor);
        reader.firmware().insert_contact_card(memory);
    }
    std::shared_ptr<tarniv::emu::ProcessorCard> processor = std::make_shared<tarniv::emu::ProcessorCard>();
    std::shared_ptr<tarniv::emu::Sle4442Card> memory = std::make_shared<tarniv::emu::Sle4442Card>();
    Reader reader;
};

// The calls one thread makes, in turn, and the contents it expects of its
// parts of the two cards. Every result is 0x9000 with the thread's own data,
// or, once `closing` is set, possibly the closed-handle result 0xFFFF.
class Worker {
public:
    Worker(int handle, int index) : h_(handle), t_(index) {
        file_.assign(kFileRegion, 0x00);  // a new card's file
        memory_.assign(kMemoryRegion, 0xFF);
    }

    // Runs call number `i`; an empty string when it went as it must.
    std::string call(int i) {
        const uint8_t mark = static_cast<uint8_t>(t_ << 5 ^ i);
        switch ((i + t_) % 10) {
            case 0: {  // a short write, one exchange
                const int at = (i * 7) % (kFileRegion - 16);
                Bytes apdu = header(0xD0, at, 16);
                for (int k = 0; k < 16; ++k) apdu.push_back(static_cast<uint8_t>(mark + k));
                unsigned char len = 0, reply[256];
                const int s = ICC_tsi_api(h_, static_cast<int>(apdu.size()), apdu.data(), &len, reply);
                if (s == kSwOk) std::memcpy(&file_[at], &apdu[5], 16);
                return judge("ICC_tsi_api write", s);
            }
            case 1: {  // a short read
                const int at = (i * 13) % (kFileRegion - 64);
                Bytes apdu = header(0xB0, at, 64);
                unsigned char len = 0, reply[256];
                const int s = ICC_tsi_api(h_, 5, apdu.data(), &len, reply);
                return judge("ICC_tsi_api read", s, Bytes(reply, reply + (s == kSwOk ? len : 0)), at, 64);
            }
            case 2: {  // a long command: tail stored, then the first 255 bytes
                const int at = (i * 11) % (kFileRegion - kLongWrite);
                Bytes apdu = header(0xD0, at, 0);
                apdu.push_back(static_cast<uint8_t>(kLongWrite >> 8));
                apdu.push_back(static_cast<uint8_t>(kLongWrite & 0xFF));
                for (int k = 0; k < kLongWrite; ++k) apdu.push_back(static_cast<uint8_t>(mark * 3 + k));
                int len = 0;
                unsigned char reply[260];
                const int s = ICC_tsi_apiT0(h_, static_cast<unsigned>(apdu.size()), apdu.data(), &len, reply);
                if (s == kSwOk) std::memcpy(&file_[at], &apdu[7], kLongWrite);
                return judge("ICC_tsi_apiT0 long write", s);
            }
            case 3: {  // 256 bytes: the reply is completed from the reader's held bytes
                const int at = (i * 5) % (kFileRegion - 256);
                Bytes apdu = header(0xB0, at, 0);
                int len = 0;
                unsigned char reply[260];
                const int s = ICC_tsi_apiT0(h_, 5, apdu.data(), &len, reply);
                return judge("ICC_tsi_apiT0 read 256", s, Bytes(reply, reply + (s == kSwOk ? len : 0)), at, 256);
            }
            case 4: {  // three chunks out
                const int at = (i * 3) % (kFileRegion - kFileCall);
                Bytes data(kFileCall);
                for (int k = 0; k < kFileCall; ++k) data[k] = static_cast<uint8_t>(mark ^ k);
                const int s = ICC_write_file(h_, base() + at, kFileCall, data.data());
                if (s == kSwOk) std::memcpy(&file_[at], data.data(), kFileCall);
                return judge("ICC_write_file", s);
            }
            case 5: {  // three chunks in
                const int at = (i * 17) % (kFileRegion - kFileCall);
                Bytes data(kFileCall);
                const int s = ICC_read_file(h_, base() + at, kFileCall, data.data());
                return judge("ICC_read_file", s, s == kSwOk ? data : Bytes(), at, kFileCall);
            }
            case 6: {  // a memory-card write: several programs, each byte with its processing clocks
                const int at = (i % (kMemoryRegion / kWriteBytes)) * kWriteBytes;
                const uint8_t data[kWriteBytes] = {mark, static_cast<uint8_t>(~mark), static_cast<uint8_t>(i),
                                                   static_cast<uint8_t>(t_)};
                const int s = MEM_write_bin(h_, memory_base() + at, kWriteBytes, data);
                if (s == kSwOk) std::memcpy(&memory_[at], data, kWriteBytes);
                return judge("MEM_write_bin", s);
            }
            case 7: {  // the thread's whole part of the memory
                Bytes data(kMemoryRegion);
                const int s = MEM_read_bin(h_, memory_base(), kMemoryRegion, data.data());
                if (s == kSwOk && data != memory_) return "MEM_read_bin: not the bytes written";
                return judge("MEM_read_bin", s);
            }
            case 8: {  // the code again: the card stays open for writes, three attempts left
                unsigned char code[3] = {0xFF, 0xFF, 0xFF};
                const int s = MEM_verify(h_, 3, code);
                if (s == kSwOk && code[0] != 3) return "MEM_verify: attempts " + std::to_string(code[0]);
                return judge("MEM_verify", s);
            }
            default: {  // reader settings: the identification, the presence setting
                unsigned char len = 0, reply[256];
                int s = CT_version(h_, &len, reply);
                if (s == kSwOk && len == 0) return "CT_version: no text";
                if (s == kSwOk) {
                    const Bytes presence = {0x80, 0x17, 0x01, 0x01, 0x00};
                    s = ICC_tsi_api(h_, 5, presence.data(), &len, reply);
                }
                return judge("setting read", s);
            }
        }
    }

    std::atomic<bool>* closing = nullptr;
    int closed_results = 0;  // calls that found the handle closed

private:
    int base() const { return t_ * kFileRegion; }
    int memory_base() const { return kMemoryFirst + t_ * kMemoryRegion; }

    Bytes header(uint8_t ins, int at, uint8_t p3) const {
        const int offset = base() + at;
        return {0x00, ins, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), p3};
    }

    std::string judge(const char* what, int status) {
        if (status == kSwOk) return "";
        if (status == kSwFailed && closing != nullptr && closing->load()) {
            ++closed_results;
            return "";
        }
        char text[8];
        std::snprintf(text, sizeof text, "%04X", status);
        return std::string(what) + ": " + text;
    }

    // A read's result, and its bytes against what this thread wrote there.
    std::string judge(const char* what, int status, const Bytes& got, int at, int n) {
        if (status == kSwOk && got != Bytes(file_.begin() + at, file_.begin() + at + n))
            return std::string(what) + ": not the bytes written (" + std::to_string(got.size()) + " bytes)";
        return judge(what, status);
    }

    int h_, t_;
    Bytes file_, memory_;
};

// Opens the reader, sets the type and presents the code once: every thread's
// writes need the card unlocked.
int open_shared(Reader& reader) {
    const int h = reader.open();
    if (h == -1) return -1;
    unsigned char code[3] = {0xFF, 0xFF, 0xFF};
    if (MEM_SetType(h, kSle4442) != kSwOk || MEM_verify(h, 3, code) != kSwOk) return -1;
    return h;
}

class SharedHandle : public ::testing::TestWithParam<LinkFormat> {};

}  // namespace

TEST_P(SharedHandle, EightThreadsOfMixedCallsAllSucceedWithTheirOwnData) {
    TwoCardReader rig(GetParam());
    const int h = open_shared(rig.reader);
    ASSERT_NE(h, -1);
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Worker w(h, t);
            for (int i = 0; i < kCallsPerThread; ++i) {
                std::string f = w.call(i);
                if (!f.empty()) failures[t].push_back("call " + std::to_string(i) + " " + f);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].size() << " failed, first "
                                         << failures[t].front();
    }
    // Every call was a whole call: no request was cut off or garbled on the way.
    EXPECT_EQ(rig.reader.server().rejected_frames(), 0u);
    EXPECT_EQ(CT_close(h), 0);
}

TEST_P(SharedHandle, ACloseFromAnotherThreadEndsTheCallsWithTheClosedResult) {
    TwoCardReader rig(GetParam());
    const int h = open_shared(rig.reader);
    ASSERT_NE(h, -1);
    std::atomic<bool> closing{false};
    std::atomic<int> calls_made{0};
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<int> closed_results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Worker w(h, t);
            w.closing = &closing;
            for (int i = 0; i < kCallsPerThread; ++i) {
                std::string f = w.call(i);
                if (!f.empty()) failures[t].push_back("call " + std::to_string(i) + " " + f);
                ++calls_made;
            }
            closed_results[t] = w.closed_results;
        });
    // Close in the middle of the run, with calls queued on the handle.
    while (calls_made.load() < kThreads * kCallsPerThread / 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    closing = true;
    EXPECT_EQ(CT_close(h), 0);
    // Once the close is back, no call gets through any more.
    unsigned char len = 0, reply[256];
    EXPECT_EQ(CT_version(h, &len, reply), kSwFailed);
    for (std::thread& t : threads) t.join();
    int refused = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].front();
        refused += closed_results[t];
    }
    // The close came while most calls were still to be made: they all found it.
    EXPECT_GE(refused, kThreads * kCallsPerThread / 2);
    EXPECT_EQ(CT_close(h), -1);
}

INSTANTIATE_TEST_SUITE_P(Links, SharedHandle, ::testing::Values(LinkFormat::kSerial, LinkFormat::kUsb),
                         [](const ::testing::TestParamInfo<LinkFormat>& info) {
                             return info.param == LinkFormat::kSerial ? "Serial" : "Usb";
                         });

// Two handles on two readers: a call on one does not wait for a call on the
// other. Reader A holds its answer until reader B has been asked something;
// were handles serialised together, B's command could only go out after A's
// call and A would answer 6F 00 when its patience ran out.
TEST(SharedHandle, CallsOnTwoReadersRunAtTheSameTime) {
    std::mutex m;
    std::condition_variable cv;
    bool b_asked = false;
    std::atomic<bool> a_asked{false};
    Reader a(LinkFormat::kSerial, [&](const Bytes&) {
        a_asked = true;
        std::unique_lock<std::mutex> lock(m);
        const bool came = cv.wait_for(lock, std::chrono::milliseconds(800), [&] { return b_asked; });
        return just({0xAA}, came ? kSwOk : 0x6F00);
    });
    Reader b(LinkFormat::kSerial, [&](const Bytes&) {
        {
            std::lock_guard<std::mutex> lock(m);
            b_asked = true;
        }
        cv.notify_all();
        return just({0xBB}, kSwOk);
    });
    const int ha = a.open(), hb = b.open();
    ASSERT_NE(ha, -1);
    ASSERT_NE(hb, -1);
    const Bytes command = {0x00, 0xB0, 0x00, 0x00, 0x01};
    int status_a = 0;
    unsigned char len_a = 0, reply_a[256];
    std::thread call_a([&] { status_a = ICC_tsi_api(ha, 5, command.data(), &len_a, reply_a); });
    while (!a_asked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unsigned char len_b = 0, reply_b[256];
    EXPECT_EQ(ICC_tsi_api(hb, 5, command.data(), &len_b, reply_b), kSwOk);
    call_a.join();
    EXPECT_EQ(status_a, kSwOk);
    EXPECT_EQ(CT_close(ha), 0);
    EXPECT_EQ(CT_close(hb), 0);
}
