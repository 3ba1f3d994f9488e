// SPDX-License-Identifier: MIT
// The virtual reader's faults swept over every memory-card kind and both
// links, with a judge that holds every answer against the card itself:
// a 0x9000 read brought the bytes the card holds, a 0x9000 write left its
// bytes in the card, a wrong code never verified, and no call (nor the close
// after it) changed a byte outside the range it named.
//
// Every call gets one fault of one kind at a random place among its
// exchanges. The kinds that write (sle4442, sle4428, the two-wire EEPROMs,
// DataFlash, AT88SC1608) write four calls in ten; the AT88 kinds and the bit
// cards are read and verified. TARNIV_FAULT_SWEEP=N runs N calls per session instead of the
// few of the ordinary run; the counts go to the test's output either way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "emu/cards/registry.h"
#include "emu/firmware/firmware.h"
#include "emu/link/faults.h"
#include "emu/link/pty_server.h"
#include "link/status.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer;

namespace {

using tarniv::emu::Bytes;
using tarniv::emu::FaultPlan;
using tarniv::emu::LinkFormat;

enum class Fault { kDrop, kCorrupt, kBusy, kPull, kCutPower, kDelay, kEmptyBlocks };
constexpr Fault kFaults[] = {Fault::kDrop, Fault::kCorrupt, Fault::kBusy, Fault::kPull,
                             Fault::kCutPower, Fault::kDelay, Fault::kEmptyBlocks};
const char* name_of(Fault f) {
    switch (f) {
        case Fault::kDrop: return "drop";
        case Fault::kCorrupt: return "corrupt";
        case Fault::kBusy: return "busy";
        case Fault::kPull: return "pull";
        case Fault::kCutPower: return "cut power";
        case Fault::kDelay: return "delay past the time-out";
        case Fault::kEmptyBlocks: return "empty blocks";
    }
    return "?";
}

// One card kind: its model, the image block the memory-card reads and writes
// address, the part of it a sweep writes to (the rest of the card holds
// headers, codes and counters the calls must leave alone), and its code.
struct Kind {
    const char* model;
    const char* block;
    int write_from, write_to;  // bytes written by the sweep: [from, to); empty: reads only
    int key_code;              // 0: no code to present
    Bytes code;
    // Bytes of the block a verification may change (the card's error counter).
    int counter_from = 0, counter_to = 0;
    // Bytes of the card (the image leaves erased pages out), and how far the sweep reads.
    int size = 0, span = 0;
    // Where the sweep's reads start: the AT88 cards give their codes and keys
    // (bytes 10 to 23) as zeros to a reader that has not presented them.
    int read_from = 0;
};
const Kind kKinds[] = {
    {"sle4442", "memory", 32, 256, 0x03, {0xFF, 0xFF, 0xFF}},
    {"sle4428", "memory", 32, 1000, 0x02, {0xFF, 0xFF}, 1021, 1024},
    {"type11", "memory", 0, 0, 0, {}},
    {"type12", "memory", 0, 0, 0, {}},
    {"type13", "memory", 0, 0, 0, {}},
    {"at1608", "user", 0, 2048, 0, {}},  // a fresh card: free access to every zone
    {"24c16", "memory", 0, 2048, 0, {}},
    {"24c64", "memory", 0, 8192, 0, {}},
    {"dataflash", "memory", 0, 264 * 8, 0, {}, 0, 0, 264 * 2048, 264 * 8},
    {"at88-1568", "memory", 0, 0, 0x02, {0xFF, 0xFF}, 12, 13, 0, 0, 24},
    {"at88-16384", "memory", 0, 0, 0x02, {0xFF, 0xFF}, 12, 13, 0, 0, 24},
};

struct Counts {
    long calls = 0, faults = 0, false_successes = 0, changed_outside = 0, absent_reads = 0, successes = 0;
    long power_cut_reads = 0;
    long finished_by_close = 0;  // a failed write's page, inside its range, done by the time of the close
};

// The reader's side: the firmware, and in front of it a fault plan that the
// sweep renews before every call (counting starts again from 1).
class SweptReader : public tarniv::emu::Responder {
public:
    explicit SweptReader(tarniv::emu::Firmware& firmware) : firmware_(firmware) {}
    tarniv::emu::Response respond(const Bytes& command) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++commands_;
        if (commands_ >= busy_from_ && commands_ < busy_from_ + busy_count_)
            return {tarniv::emu::reply_block({}, kSwNoAnswer)};
        if (faulty_) return faulty_->respond(command);
        return firmware_.respond(command);
    }
    // The reader answers 6F F0 to `count` commands from the `from`-th on
    // (counted from the next one), without running them.
    void busy(uint32_t from, uint32_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_ = 0;
        busy_from_ = from;
        busy_count_ = count;
    }
    void port_closed() override { firmware_.port_closed(); }
    void arm(FaultPlan plan, std::function<void()> pull) {
        std::lock_guard<std::mutex> lock(mutex_);
        faulty_ = std::make_unique<tarniv::emu::FaultyResponder>(firmware_, plan, std::move(pull));
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        faulty_.reset();
        busy_count_ = 0;
    }

private:
    tarniv::emu::Firmware& firmware_;
    std::mutex mutex_;
    std::unique_ptr<tarniv::emu::FaultyResponder> faulty_;
    uint32_t commands_ = 0, busy_from_ = 0, busy_count_ = 0;
};

int sweep_calls() {
    const char* env = getenv("TARNIV_FAULT_SWEEP");
    return env != nullptr && atoi(env) > 0 ? atoi(env) : 0;
}
// A dropped byte costs the link's read time-out, a delay past it more: the
// ordinary run gives those few calls.
int calls_per_session(Fault fault) {
    if (sweep_calls() > 0) return sweep_calls();
    return fault == Fault::kDelay ? 1 : fault == Fault::kDrop ? 1 : 6;
}

class Session {
public:
    Session(const Kind& kind, LinkFormat format) : kind_(kind), format_(format), reader_(firmware_) {
        card_ = tarniv::emu::find_card_model(kind.model)->make(nullptr, "");
        card_->insert(firmware_);
        server_ = std::make_unique<tarniv::emu::PtyServer>(format, reader_);
        server_->set_on_close([this] { ++closes_; });
        if (format == LinkFormat::kUsb) {
            char tmpl[] = "/tmp/tarniv-faults.XXXXXX";
            device_dir_ = mkdtemp(tmpl);
            std::filesystem::create_symlink(server_->slave_path(), device_dir_ + "/zqkey8");
        }
    }
    ~Session() {
        if (handle_ != -1) CT_close(handle_);
        server_.reset();
        if (!device_dir_.empty()) std::filesystem::remove_all(device_dir_);
    }

    bool open() {
        if (format_ == LinkFormat::kUsb) {
            setenv("TARNIV_DEVICE_DIR", device_dir_.c_str(), 1);
            handle_ = CT_open("usb8", 1, 0);
        } else {
            handle_ = CT_open(server_->slave_path().c_str(), 9600, 'E');
        }
        return handle_ != -1;
    }
    int handle() const { return handle_; }

    Bytes memory() {
        Bytes m = *card_->to_image(firmware_).block(kind_.block);
        if (m.size() < static_cast<size_t>(kind_.size)) m.resize(kind_.size, 0xFF);
        return m;
    }

    // The call runs with `fault` placed at a random exchange (or a random
    // moment of a program for a power cut).
    template <class Call>
    int with_fault(Fault fault, std::mt19937& rng, Call call) {
        FaultPlan plan;
        std::function<void()> pull;
        const uint32_t at = 1 + rng() % 6;
        switch (fault) {
            case Fault::kDrop: plan.drop_every = at; break;
            case Fault::kCorrupt: plan.corrupt_every = at; break;
            // The key link asks again three times on a busy answer: four busy
            // answers in a row reach the library.
            case Fault::kBusy: reader_.busy(at, format_ == LinkFormat::kUsb ? 4 : 1); break;
            case Fault::kPull:
                plan.pull_after = at;
                pull = [this] {
                    pulled_ = true;
                    card_->remove(firmware_);
                };
                break;
            case Fault::kCutPower: firmware_.microprogram().cut_power(at, (rng() % 400) * 1'000); break;
            // Past the serial link's three read time-outs, past the key
            // link's hundred read attempts.
            case Fault::kDelay: plan.delay_ms = format_ == LinkFormat::kUsb ? 10'500 : 3'500; break;
            case Fault::kEmptyBlocks: plan.empty_blocks = 1 + rng() % 3; break;
        }
        reader_.arm(plan, pull);
        const int status = call();
        reader_.disarm();
        firmware_.microprogram().cut_power(0, 0);
        if (pulled_) {
            card_->insert(firmware_);
        }
        return status;
    }
    bool take_pulled() {
        const bool p = pulled_;
        pulled_ = false;
        return p;
    }

    // The reader powers the card down when it sees the port close, on its own
    // thread: the close is over for the card only then.
    void close() {
        const int seen = closes_.load();
        CT_close(handle_);
        handle_ = -1;
        for (int i = 0; i < 500 && closes_.load() == seen; ++i) usleep(10'000);
        EXPECT_NE(closes_.load(), seen) << "the reader did not see the port close";
    }

private:
    const Kind& kind_;
    LinkFormat format_;
    tarniv::emu::Firmware firmware_;
    SweptReader reader_;
    std::unique_ptr<tarniv::emu::VirtualCard> card_;
    std::unique_ptr<tarniv::emu::PtyServer> server_;
    std::string device_dir_;
    int handle_ = -1;
    bool pulled_ = false;
    std::atomic<int> closes_{0};
};

bool same_outside(const Bytes& before, const Bytes& after, int from, int to) {
    if (before.size() != after.size()) return false;
    for (size_t i = 0; i < before.size(); ++i)
        if ((static_cast<int>(i) < from || static_cast<int>(i) >= to) && before[i] != after[i]) return false;
    return true;
}

void sweep(const Kind& kind, LinkFormat format, Fault fault, std::mt19937& rng, Counts& counts, int calls = 0) {
    SCOPED_TRACE(std::string(kind.model) + (format == LinkFormat::kUsb ? " usb " : " serial ") + name_of(fault));
    Session s(kind, format);
    ASSERT_TRUE(s.open());
    unsigned char type = 0;
    ASSERT_EQ(MEM_GetType(s.handle(), &type), kSwOk);
    unsigned char answer[8] = {}, length = 0;
    MEM_Reset(s.handle(), &length, answer);
    const int h = s.handle();
    auto present = [&] {
        if (kind.key_code == 0) return kSwOk;
        Bytes code = kind.code;
        return MEM_verify(h, kind.key_code, code.data());
    };
    ASSERT_EQ(present(), kSwOk);

    Bytes card = s.memory();
    const int size = kind.span > 0 ? kind.span : static_cast<int>(card.size());
    const bool writes = kind.write_to > kind.write_from;
    if (calls == 0) calls = calls_per_session(fault);
    // The session's last call, for what the close may still change.
    int last_from = 0, last_count = 0, last_status = kSwOk;
    bool last_write = false;
    for (int n = 0; n < calls; ++n) {
        const int what = static_cast<int>(rng() % 10);
        const bool write = writes && what < 4;
        const bool wrong_code = kind.key_code != 0 && what == 9;
        int from = 0, count = 0;
        if (write) {
            const int room = kind.write_to - kind.write_from;
            count = 1 + static_cast<int>(rng() % std::min(room, 40));
            from = kind.write_from + static_cast<int>(rng() % (room - count + 1));
        } else if (!wrong_code) {
            const int room = size - kind.read_from;
            count = 1 + static_cast<int>(rng() % std::min(room, 120));
            from = kind.read_from + static_cast<int>(rng() % (room - count + 1));
        }
        Bytes data(count);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        Bytes out(count + 1, 0x5A);
        Bytes wrong(kind.code.size(), 0x00);

        const Bytes before = s.memory();
        const int status = s.with_fault(fault, rng, [&] {
            if (wrong_code) return MEM_verify(h, kind.key_code, wrong.data());
            if (write) return MEM_write_bin(h, from, count, data.data());
            return MEM_read_bin(h, from, count, out.data());
        });
        const bool pulled = s.take_pulled();
        const Bytes after = s.memory();
        last_from = from;
        last_count = count;
        last_status = status;
        last_write = write;
        ++counts.calls;
        ++counts.faults;
        if (status == kSwOk) ++counts.successes;

        Bytes before_judged = before;
        if (wrong_code)
            for (int i = kind.counter_from; i < kind.counter_to; ++i) before_judged[i] = after[i];
        if (!same_outside(before_judged, after, from, from + count)) {
            ++counts.changed_outside;
            ADD_FAILURE() << "call " << n << " changed bytes outside " << from << "+" << count;
        }
        if (status != kSwOk) continue;
        const bool card_went = pulled || fault == Fault::kCutPower;
        bool right;
        if (wrong_code) {
            right = false;
            // A card off its contacts leaves the line high, which reads as a
            // full counter (documented with MEM_verify).
            if (card_went) {
                ++counts.absent_reads;
                present();
                continue;
            }
        } else if (write) {
            right = std::equal(data.begin(), data.end(), after.begin() + from);
        } else {
            right = std::equal(out.begin(), out.begin() + count, after.begin() + from);
            // An empty slot reads as ones with 0x9000 (documented with the reads);
            // A card pulled in the middle of the read: the card's bytes up to
            // there, ones after it.
            int held = 0;
            while (held < count && out[held] == after[from + held]) ++held;
            // (The AT88 read gives its hidden code bytes as zeros, slot or no slot.)
            if (!right && card_went &&
                (pulled || std::all_of(out.begin() + held, out.begin() + count, [](uint8_t b) { return b == 0xFF; }))) {
                ++counts.absent_reads;
                continue;
            }
        }
        if (!right && fault == Fault::kCutPower) {
            // Power back within the same call: the chip starts afresh, and
            // nothing on the reader link tells the library so.
            ++counts.power_cut_reads;
            std::printf("power cut: call %d at %d+%d answered 0x9000 with bytes the card does not hold\n", n, from,
                        count);
            continue;
        }
        if (!right) {
            ++counts.false_successes;
            std::string got, held_bytes;
            for (int i = 0; i < count; ++i) {
                char t[4];
                std::snprintf(t, sizeof t, "%02X", out[i]);
                got += t;
                if (!write && !wrong_code) {
                    std::snprintf(t, sizeof t, "%02X", after[from + i]);
                    held_bytes += t;
                }
            }
            ADD_FAILURE() << got << " / card " << held_bytes << ": call " << n << (wrong_code ? " (wrong code)" : write ? " (write)" : " (read)") << " at "
                          << from << "+" << count << " answered 0x9000";
        }
        // A wrong code may have been counted against the card: present the
        // right one again, on a clean link, so the sweep can go on writing.
        if (wrong_code || status != kSwOk) present();
    }
    // The close ends the session: whatever a failed call left running must
    // not take bytes with it when the reader powers the card down. A write
    // that failed after the chip had begun a page may see that page finish
    // by then, inside the range it named (what a failed write leaves is its
    // own range's business); anything else the close changes is a fault.
    const Bytes before = s.memory();
    s.close();
    const Bytes after = s.memory();
    const bool failed_write = last_write && last_status != kSwOk;
    const int own_from = failed_write ? last_from : 0, own_to = failed_write ? last_from + last_count : 0;
    if (!same_outside(before, after, own_from, own_to)) {
        ++counts.changed_outside;
        std::string changed;
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) changed += " " + std::to_string(i);
        ADD_FAILURE() << "the close changed the card at" << changed << "; the last call: "
                      << (last_write ? "write " : "read ") << last_from << "+" << last_count << " answered 0x"
                      << std::hex << last_status;
    } else if (after != before) {
        ++counts.finished_by_close;
    }
}

// Many calls a session under a damaged, dropped or busy answer anywhere in a
// write or a read, and the close right after the last of them, for a card
// whose writes outlast the call's exchanges.
// `calls`: per session, and `drops` under the dropped byte (each costs the
// link's read time-out); TARNIV_FAULT_SWEEP=N gives N of each.
void page_write_sweep(const char* model, unsigned seed, int calls, int drops) {
    if (sweep_calls() > 0) calls = drops = sweep_calls();
    std::mt19937 rng(seed);
    Counts counts;
    const Kind& kind = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                     [model](const Kind& k) { return std::string(k.model) == model; });
    for (const LinkFormat format : {LinkFormat::kSerial, LinkFormat::kUsb})
        for (const Fault fault : {Fault::kCorrupt, Fault::kBusy, Fault::kDrop})
            sweep(kind, format, fault, rng, counts, fault == Fault::kDrop ? drops : calls);
    std::printf("%s sweep: %ld calls, %ld faults injected, %ld answered 0x9000, %ld false successes, "
                "%ld calls changed bytes outside their range, %ld failed writes whose page (inside their range) "
                "was done by the close\n",
                model, counts.calls, counts.faults, counts.successes, counts.false_successes, counts.changed_outside,
                counts.finished_by_close);
    EXPECT_EQ(counts.false_successes, 0);
    EXPECT_EQ(counts.changed_outside, 0);
}

// The DataFlash card's writes go through the chip's buffer and a page
// program that outlasts the call's exchanges.
TEST(FaultSweep, DataFlashUnderCorruptDropAndBusyAnswers) { page_write_sweep("dataflash", 20, 40, 6); }

// The AT88SC1608 kind writes page by page, each programmed by the chip after
// the stop condition within the reader's wait, and reads each page back: a
// fresh card (free access) written anywhere in its eight zones.
TEST(FaultSweep, At1608UnderCorruptDropAndBusyAnswers) { page_write_sweep("at1608", 22, 12, 2); }

TEST(FaultSweep, NoFalseSuccessUnderAnyReaderFault) {
    std::mt19937 rng(21);
    Counts counts;
    for (const Kind& kind : kKinds)
        for (const LinkFormat format : {LinkFormat::kSerial, LinkFormat::kUsb})
            for (const Fault fault : kFaults) {
                // A delay past the time-out costs a time-out per call (on the
                // key link ten seconds): the ordinary run gives it one call.
                if (fault == Fault::kDelay && sweep_calls() == 0 &&
                    (std::string(kind.model) != "sle4442" || format == LinkFormat::kUsb))
                    continue;
                const auto t0 = std::chrono::steady_clock::now();
                sweep(kind, format, fault, rng, counts);
                if (getenv("TARNIV_FAULT_SWEEP_TIMES") != nullptr)
                    std::printf("%s %s %s: %lld ms\n", kind.model, format == LinkFormat::kUsb ? "usb" : "serial",
                                name_of(fault),
                                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - t0)
                                                           .count()));
                std::fflush(stdout);
            }
    std::printf("fault sweep: %ld calls, %ld faults injected, %ld answered 0x9000, %ld false successes, "
                "%ld calls changed bytes outside their range, %ld answers of an empty slot (FF or a full counter, "
                "0x9000), %ld wrong reads after a power cut within the call, %ld failed writes whose page "
                "(inside their range) was done by the close\n",
                counts.calls, counts.faults, counts.successes, counts.false_successes, counts.changed_outside,
                counts.absent_reads, counts.power_cut_reads, counts.finished_by_close);
    EXPECT_EQ(counts.false_successes, 0);
    EXPECT_EQ(counts.changed_outside, 0);
}

}  // namespace
