// SPDX-License-Identifier: MIT
// The telnet layer of an RFC 2217 port: data bytes with 0xFF doubled, option
// negotiation, and COM-PORT-OPTION subnegotiations. Telnet commands may fall
// anywhere in the stream and a read may end in the middle of one, so the
// decoder keeps its state from one read to the next. Portable: both OS layers
// use it, and it never touches the OS (what it must answer it hands back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarniv::platform::telnet {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44;

// COM-PORT-OPTION commands, client to server; the server answers each with
// the same command plus 100.
constexpr uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                  kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;
constexpr uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
constexpr uint8_t kStopOne = 1, kStopTwo = 2;
constexpr uint8_t kControlNoFlow = 1;
constexpr uint8_t kPurgeBoth = 3;

// Appends `data` with every 0xFF doubled.
inline void escape(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) out.push_back(kIac);
    }
}

inline void negotiate(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.push_back(kIac);
    out.push_back(verb);
    out.push_back(option);
}

// IAC SB COM-PORT-OPTION command value IAC SE (the value escaped).
inline void com_port(std::vector<uint8_t>& out, uint8_t command, const uint8_t* value, size_t length) {
    for (uint8_t b : {kIac, kSb, kOptComPort, command}) out.push_back(b);
    escape(out, value, length);
    out.push_back(kIac);
    out.push_back(kSe);
}

// What the client sends right after connecting: binary both ways, no go-ahead,
// COM-port control, then the line settings and no flow control.
inline std::vector<uint8_t> client_opening(uint32_t baud, uint8_t data_bits, uint8_t parity, uint8_t stop) {
    std::vector<uint8_t> out;
    out.reserve(64);
    negotiate(out, kWill, kOptBinary);
    negotiate(out, kDo, kOptBinary);
    negotiate(out, kWill, kOptSuppressGoAhead);
    negotiate(out, kDo, kOptSuppressGoAhead);
    negotiate(out, kWill, kOptComPort);
    const uint8_t rate[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                             static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
    com_port(out, kSetBaudRate, rate, 4);
    com_port(out, kSetDataSize, &data_bits, 1);
    com_port(out, kSetParity, &parity, 1);
    com_port(out, kSetStopSize, &stop, 1);
    const uint8_t control = kControlNoFlow;
    com_port(out, kSetControl, &control, 1);
    return out;
}

// A stream decoder: data bytes out, commands seen on the way handed to the
// listener. Subnegotiations longer than kMaxSub bytes are cut (the tail is
// dropped, the end still found).
class Decoder {
public:
    struct Listener {
        virtual void on_option(uint8_t verb, uint8_t option) = 0;
        virtual void on_subnegotiation(uint8_t option, const uint8_t* body, size_t length) = 0;
        virtual ~Listener() = default;
    };
    static constexpr size_t kMaxSub = 64;

    // Decodes `length` bytes, appending data bytes to `data`.
    void feed(const uint8_t* in, size_t length, std::vector<uint8_t>& data, Listener& listener) {
        for (size_t i = 0; i < length; ++i) {
            const uint8_t b = in[i];
            switch (state_) {
                case State::kData:
                    if (b == kIac) state_ = State::kIac;
                    else data.push_back(b);
                    break;
                case State::kIac:
                    if (b == kIac) {
                        data.push_back(kIac);
                        state_ = State::kData;
                    } else if (b >= kWill && b <= kDont) {
                        verb_ = b;
                        state_ = State::kOption;
                    } else if (b == kSb) {
                        state_ = State::kSubOption;
                    } else {
                        state_ = State::kData;  // NOP, GA and the like carry nothing for us
                    }
                    break;
                case State::kOption:
                    state_ = State::kData;
                    listener.on_option(verb_, b);
                    break;
                case State::kSubOption:
                    sub_option_ = b;
                    sub_length_ = 0;
                    state_ = State::kSub;
                    break;
                case State::kSub:
                    if (b == kIac) state_ = State::kSubIac;
                    else keep(b);
                    break;
                case State::kSubIac:
                    if (b == kIac) {
                        keep(kIac);
                        state_ = State::kSub;
                    } else if (b == kSe) {
                        state_ = State::kData;
                        listener.on_subnegotiation(sub_option_, sub_, sub_length_);
                    } else {
                        state_ = State::kData;  // a broken subnegotiation: drop it
                    }
                    break;
            }
        }
    }

private:
    enum class State { kData, kIac, kOption, kSubOption, kSub, kSubIac };
    void keep(uint8_t b) {
        if (sub_length_ < kMaxSub) sub_[sub_length_++] = b;
    }
    State state_ = State::kData;
    uint8_t verb_ = 0;
    uint8_t sub_option_ = 0;
    uint8_t sub_[kMaxSub] = {};
    size_t sub_length_ = 0;
};

// The client's side of the negotiation: what it wanted, what the server said,
// and the answers it owes (refusals of every option it did not ask for).
class ClientListener : public Decoder::Listener {
public:
    void on_option(uint8_t verb, uint8_t option) override {
        const bool ours = option == kOptBinary || option == kOptSuppressGoAhead || option == kOptComPort;
        if (option == kOptComPort) {
            if (verb == kDo) com_port_accepted = true;
            if (verb == kDont) com_port_refused = true;
        }
        if (ours) return;  // asked for already; answering again could loop
        if (verb == kDo) negotiate(replies, kWont, option);
        if (verb == kWill) negotiate(replies, kDont, option);
    }
    void on_subnegotiation(uint8_t option, const uint8_t* body, size_t length) override {
        if (option != kOptComPort || length == 0) return;
        const uint8_t command = body[0];
        if (command > kServerOffset && command - kServerOffset < 32) acknowledged |= 1u << (command - kServerOffset);
    }
    bool settings_acknowledged() const {
        constexpr uint32_t line = 1u << kSetBaudRate | 1u << kSetDataSize | 1u << kSetParity | 1u << kSetStopSize;
        return (acknowledged & line) == line;
    }

    std::vector<uint8_t> replies;  // to send, then clear
    bool com_port_accepted = false;
    bool com_port_refused = false;
    uint32_t acknowledged = 0;  // bit n: the server answered command n
};

}  // namespace tarniv::platform::telnet
