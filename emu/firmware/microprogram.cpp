// SPDX-License-Identifier: MIT
#include "emu/firmware/microprogram.h"

namespace tarniv::emu {

namespace {

constexpr size_t kEnvelope = 5;
constexpr size_t kMaxReply = 255;  // one reply block

bool is_wait(uint8_t b) { return b == 0x81 || b == 0x88 || b == 0xC4 || b == 0xC5 || b == 0xE3; }

bool is_operation(uint8_t b) {
    const uint8_t kind = b >> 4;
    if (kind == 0x0 || kind == 0x1 || (kind >= 0x4 && kind <= 0x7)) return (b & 0x0F) <= 7;
    return b == 0x22 || is_wait(b);
}

VirtualTime wait_time(uint8_t b) {
    switch (b) {
        case 0x81: return timing::kWaitShort;
        case 0x88: return timing::kWaitLonger;
        case 0xC4: return timing::kWaitC4;
        case 0xC5: return timing::kWaitC5;
        default: return timing::kWaitE3;
    }
}

Block status_only(uint16_t status) { return reply_block({}, status); }

}  // namespace

uint16_t MicroprogramEngine::check(const uint8_t* body, size_t length, size_t* reply_bytes) {
    size_t reply = 0;
    size_t i = 0;
    while (i < length) {
        if (length - i < 2) return kSwProgramMalformed;
        const uint8_t control = body[i], count = body[i + 1];
        const size_t repeat = (control >> 3) + 1u, ops = (control & 7) + 1u;
        if (length - i - 2 < count) return kSwProgramMalformed;
        size_t samples = 0;
        bool sends = false;
        for (size_t k = 0; k < ops && k < count; ++k) {
            const uint8_t op = body[i + 2 + k];
            if (!is_operation(op)) return kSwProgramMalformed;
            samples += (op >> 4) == 0 ? 1 : 0;
            sends = sends || (op >> 4) == 1;
        }
        // The body is the operations, plus the data byte when the step SENDs; a
        // SEND has one byte's bits to give, one per repetition.
        if (count != ops + (sends ? 1u : 0u)) return kSwProgramMalformed;
        if (sends && repeat > 8) return kSwProgramMalformed;
        reply += (samples * repeat + 7) / 8;
        i += 2 + count;
    }
    if (reply > kMaxReply) return kSwProgramReplyTooLong;
    *reply_bytes = reply;
    return 0;
}

void MicroprogramEngine::execute(ContactLines& lines, const uint8_t* body, size_t length, Bytes& reply) {
    size_t i = 0;
    while (i < length) {
        const uint8_t control = body[i], count = body[i + 1];
        const int repeat = (control >> 3) + 1, ops = (control & 7) + 1;
        const uint8_t* step = body + i + 2;
        const uint8_t data = count > ops ? step[ops] : 0;
        uint8_t byte = 0;
        int pending = 0;
        for (int r = 0; r < repeat; ++r) {
            for (int k = 0; k < ops; ++k) {
                const uint8_t op = step[k];
                const int line = op & 7;
                switch (op >> 4) {
                    case 0x0:
                        byte = static_cast<uint8_t>((byte >> 1) | (lines.sample(line) ? 0x80 : 0x00));
                        if (++pending == 8) {
                            reply.push_back(byte);
                            byte = 0;
                            pending = 0;
                        }
                        lines.advance(timing::kOperation);
                        break;
                    case 0x1:
                        lines.set(line, (data >> r) & 1);
                        lines.advance(timing::kOperation);
                        break;
                    case 0x4: lines.set(line, false); lines.advance(timing::kOperation); break;
                    case 0x5: lines.set(line, true); lines.advance(timing::kOperation); break;
                    case 0x6: lines.release(line); lines.advance(timing::kOperation); break;
                    case 0x7: lines.drive(line); lines.advance(timing::kOperation); break;
                    case 0x2: lines.advance(timing::kOperation); break;  // operation 22: no line changes
                    default: lines.advance(wait_time(op)); break;
                }
            }
            lines.keep_power();
        }
        // An unfinished byte keeps its samples in the top bits.
        if (pending > 0) reply.push_back(byte);
        i += 2 + count;
    }
}

Block MicroprogramEngine::run(const Bytes& command) {
    if (command.size() < kEnvelope || command.size() != kEnvelope + command[4]) return status_only(kSwProgramLength);
    if (command[2] != 0x00 || command[3] != 0x00) return status_only(kSwProgramParameters);

    std::lock_guard<std::mutex> lock(mutex_);
    Bytes rewritten;
    const uint8_t* body = command.data() + kEnvelope;
    size_t length = command.size() - kEnvelope;
    if (rewrite_) {
        rewritten = rewrite_(Bytes(command.begin() + kEnvelope, command.end()));
        body = rewritten.data();
        length = rewritten.size();
    }
    size_t reply_bytes = 0;
    if (const uint16_t status = check(body, length, &reply_bytes); status != 0) return status_only(status);

    // The command block on the line after the previous reply: a chip's
    // internal write cycle goes on meanwhile, as it does on a real link.
    lines_.advance(timing::kCommandGap +
                   line_byte_ * (last_reply_bytes_ + command.size() + timing::kBlockFrameBytes));
    if (cut_in_program_ != 0 && --cut_in_program_ == 0) lines_.cut_power_at(lines_.now() + cut_after_);
    Block block;
    block.inf.reserve(reply_bytes);
    execute(lines_, body, length, block.inf);
    last_reply_bytes_ = block.inf.size() + timing::kBlockFrameBytes;
    return block;
}

void MicroprogramEngine::insert(ContactCard* card) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.insert(card);
    slot_ = card;
}

void MicroprogramEngine::remove() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.remove();
    slot_ = nullptr;
}

void MicroprogramEngine::power_down() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.remove();
    lines_.power_off();
    if (slot_ != nullptr) lines_.insert(slot_);
}

bool MicroprogramEngine::card_inserted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.card() != nullptr;
}

void MicroprogramEngine::set_line_time_per_byte(VirtualTime t) {
    std::lock_guard<std::mutex> lock(mutex_);
    line_byte_ = t;
}

void MicroprogramEngine::cut_power(uint32_t program, VirtualTime after) {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_in_program_ = program;
    cut_after_ = after;
}

void MicroprogramEngine::set_rewrite(std::function<Bytes(const Bytes&)> rewrite) {
    std::lock_guard<std::mutex> lock(mutex_);
    rewrite_ = std::move(rewrite);
}

}  // namespace tarniv::emu
