// SPDX-License-Identifier: MIT
// Replies read as their bytes arrive, with the deadlines of a byte-by-byte
// read: a reply may begin within three read time-outs and each further byte
// must follow within one. A hand-driven pseudo-terminal plays the reader, so
// every byte's moment is the test's to choose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/status.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwFailed;

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes the reader sends, each after a pause measured from the request.
struct Timed {
    int at_ms;  // since the request arrived
    Bytes bytes;
};

Bytes block(const Bytes& inf, unsigned char pcb = 0x00) {
    Bytes b = {0x12, pcb, static_cast<unsigned char>(inf.size())};
    b.insert(b.end(), inf.begin(), inf.end());
    unsigned char lrc = 0;
    for (unsigned char x : b) lrc ^= x;
    b.push_back(lrc);
    return b;
}

// A reader on the master side of a pty of its own: per request block it
// answers with a script of timed writes (absolute times, so that a late
// wake-up does not push the later bytes back).
class HandReader {
public:
    explicit HandReader(std::vector<std::vector<Timed>> scripts) : scripts_(std::move(scripts)) {
        int slave = -1;
        char name[128];
        EXPECT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        termios tio{};
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        path_ = name;
        slave_keep_ = slave;
        thread_ = std::thread([this] { serve(); });
    }
    ~HandReader() {
        stop_ = true;
        thread_.join();
        close(master_);
        close(slave_keep_);
    }
    const std::string& path() const { return path_; }
    std::vector<Bytes> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    bool read_byte(unsigned char* b) {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) == 1 && read(master_, b, 1) == 1) return true;
        }
        return false;
    }
    void serve() {
        for (const auto& script : scripts_) {
            Bytes request(3);
            for (auto& b : request)
                if (!read_byte(&b)) return;
            request.resize(3 + request[2] + 1);
            for (size_t i = 3; i < request.size(); ++i)
                if (!read_byte(&request[i])) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            const auto start = Clock::now();
            for (const Timed& t : script) {
                std::this_thread::sleep_until(start + milliseconds(t.at_ms));
                (void)!write(master_, t.bytes.data(), t.bytes.size());
            }
        }
    }

    std::vector<std::vector<Timed>> scripts_;
    int master_ = -1, slave_keep_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

// Each byte of `b` on its own, `gap_ms` apart, starting at `first_ms`.
std::vector<Timed> trickle(const Bytes& b, int first_ms, int gap_ms) {
    std::vector<Timed> out;
    for (size_t i = 0; i < b.size(); ++i) out.push_back({first_ms + static_cast<int>(i) * gap_ms, {b[i]}});
    return out;
}

struct Outcome {
    int status;
    int length;
    Bytes reply;
};

Outcome exchange(const std::string& path, const Bytes& command) {
    const int h = CT_open(path.c_str(), 9600, 'E');
    if (h == -1) return {-1, -1, {}};
    unsigned char len = 0xEE, reply[255];
    const int status = ICC_tsi_api(h, static_cast<int>(command.size()), command.data(), &len, reply);
    CT_close(h);
    return {status, len, Bytes(reply, reply + (status == kSwFailed ? 0 : len))};
}

const Bytes kCommand = {0x00, 0xB0, 0x00, 0x00, 0x02};

}  // namespace

// Every case on a pty of its own, all at once: the bounds are seconds long.
TEST(SerialArrival, DeadlinesAreThoseOfAByteByByteRead) {
    const Bytes reply = block({0xAB, 0xCD, 0x90, 0x00});  // 8 bytes
    struct Case {
        const char* name;
        std::vector<Timed> script;
        int status;
    };
    auto split = [&](size_t at, int first_ms, int gap_ms) {
        return std::vector<Timed>{{first_ms, Bytes(reply.begin(), reply.begin() + at)},
                                  {first_ms + gap_ms, Bytes(reply.begin() + at, reply.end())}};
    };
    std::vector<Case> cases = {
        {"one byte every 900 ms", trickle(reply, 0, 900), kSwOk},
        {"begins after 2.4 s (three waits for the first byte)", {{2400, reply}}, kSwOk},
        {"begins after 3.6 s", {{3600, reply}}, kSwFailed},
        {"1.4 s before PCB", split(1, 0, 1400), kSwFailed},
        {"1.4 s before LEN", split(2, 0, 1400), kSwFailed},
        {"1.4 s before a data byte", split(4, 0, 1400), kSwFailed},
        {"1.4 s before LRC", split(7, 0, 1400), kSwFailed},
        {"0.8 s before LRC", split(7, 0, 800), kSwOk},
    };
    std::vector<std::unique_ptr<HandReader>> readers;
    std::vector<std::future<Outcome>> outcomes;
    for (const Case& c : cases) {
        readers.push_back(std::make_unique<HandReader>(std::vector<std::vector<Timed>>{c.script}));
        outcomes.push_back(std::async(std::launch::async, exchange, readers.back()->path(), kCommand));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Outcome o = outcomes[i].get();
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(o.status, cases[i].status);
        if (cases[i].status == kSwOk) {
            EXPECT_EQ(o.reply, Bytes({0xAB, 0xCD}));
        } else {
            EXPECT_EQ(o.length, 0);
        }
    }
}

// Bytes behind a block are not taken with it: in one exchange they are left
// for the next purge, in the waiting loop they are the next block.
TEST(SerialArrival, NothingIsReadPastTheBlock) {
    Bytes good_then_garbage = block({0x42, 0x90, 0x00});
    for (unsigned char g : {0x12, 0x00, 0x05, 0xFF, 0x77}) good_then_garbage.push_back(g);
    Bytes empties_then_answer = block({}, 0x00);
    const Bytes second_empty = block({}, 0x00), answer = block({0x5A, 0x90, 0x00});
    empties_then_answer.insert(empties_then_answer.end(), second_empty.begin(), second_empty.end());
    empties_then_answer.insert(empties_then_answer.end(), answer.begin(), answer.end());
    HandReader reader({
        {{0, good_then_garbage}},
        {{0, block({0x43, 0x90, 0x00})}},  // the next exchange sees its own reply only
        {{0, block({0x90, 0x00})}},         // the wait-time setting
        {{0, empties_then_answer}},         // three blocks in one burst
    });
    const int h = CT_open(reader.path().c_str(), 9600, 'E');
    ASSERT_NE(h, -1);
    unsigned char len = 0, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, 5, kCommand.data(), &len, reply), kSwOk);
    EXPECT_EQ(Bytes(reply, reply + len), Bytes{0x42});
    std::this_thread::sleep_for(milliseconds(100));  // the garbage is surely in the port now
    EXPECT_EQ(ICC_tsi_api(h, 5, kCommand.data(), &len, reply), kSwOk);
    EXPECT_EQ(Bytes(reply, reply + len), Bytes{0x43});
    const Bytes wait_time = {0x80, 0x17, 0x56, 0x00, 0x01, 0x03};
    EXPECT_EQ(ICC_tsi_api(h, 6, wait_time.data(), &len, reply), kSwOk);
    const Bytes waiting = {0x80, 0xCE, 0x00, 0x00, 0x01};
    EXPECT_EQ(ICC_tsi_api(h, 5, waiting.data(), &len, reply), kSwOk);
    EXPECT_EQ(Bytes(reply, reply + len), Bytes{0x5A});
    CT_close(h);
    // The requests went out whole and exact.
    const auto requests = reader.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], block(kCommand));
    EXPECT_EQ(requests[3], block(waiting));
}
