// A reader that goes silent in the middle of a long write: the call ends
// after the first exchange that gets no reply, reports a failure, and what was
// written before the silence stays on the card.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include "emu/cards/sle4428.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "link/status.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwOk;

namespace {

using tarniv::emu::Sle4428Card;
using Bytes = std::vector<uint8_t>;

// The firmware, until `silence_after` more microprograms have been answered;
// from then on nothing at all comes back, and the commands are counted.
class GoesSilent : public tarniv::emu::Responder {
public:
    explicit GoesSilent(tarniv::emu::Firmware& fw) : fw_(fw) {}
    tarniv::emu::Response respond(const tarniv::emu::Bytes& command) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_) {
            ++unanswered_;
            return {};
        }
        if (armed_ && command.size() >= 2 && command[0] == 0x80 && command[1] == 0xFF && left_-- == 0) {
            silent_ = true;
            ++unanswered_;
            return {};
        }
        return fw_.respond(command);
    }
    void silence_after(int programs) {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        left_ = programs;
    }
    int unanswered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return unanswered_;
    }

private:
    tarniv::emu::Firmware& fw_;
    std::mutex mutex_;
    bool armed_ = false, silent_ = false;
    int left_ = 0, unanswered_ = 0;
};

}  // namespace

TEST(Sle4428DeadReader, ALongWriteStopsAtTheFirstExchangeWithoutReply) {
    constexpr int kStart = 16, kLength = 1000;
    Sle4428Card card;
    const Bytes before = tarniv::test::pattern(kLength, 3);
    for (int i = 0; i < kLength; ++i) card.set_memory(kStart + i, before[i]);
    tarniv::emu::Firmware firmware;
    firmware.microprogram().insert(&card);
    GoesSilent reader(firmware);
    tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    ASSERT_NE(handle, -1);
    unsigned char type = 0;
    ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
    std::array<uint8_t, 2> code = {0xFF, 0xFF};
    ASSERT_EQ(MEM_verify(handle, 2, code.data()), kSwOk);

    const Bytes data = tarniv::test::pattern(kLength, 101);
    reader.silence_after(300);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = MEM_write_bin(handle, kStart, kLength, data.data());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    EXPECT_NE(status, kSwOk);
    // One program went unanswered, and nothing was sent after it: the call
    // took about one exchange's time-outs (three read attempts of one second).
    EXPECT_EQ(reader.unanswered(), 1);
    EXPECT_LT(seconds, 15.0);

    auto lock = firmware.microprogram().hold();
    const auto& memory = card.memory();
    int written = 0;
    while (written < kLength && memory[kStart + written] == data[written]) ++written;
    EXPECT_GT(written, 0);
    EXPECT_LT(written, kLength);
    // Past the bytes written before the silence, the card is as it was (one
    // byte may be the one the silence caught half-way).
    for (int i = written + 1; i < kLength; ++i) ASSERT_EQ(memory[kStart + i], before[i]) << i;
    lock.unlock();
    CT_close(handle);
    firmware.microprogram().remove();
}
