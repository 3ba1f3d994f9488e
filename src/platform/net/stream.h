// SPDX-License-Identifier: MIT
// A network port's byte stream, the same on every OS: what has arrived and
// not been taken, the telnet state of an rfc2217:// port, a purge owed to the
// server, and whether the connection is gone. Each OS layer gives it a socket
// with three calls:
//   int send_some(const uint8_t* data, size_t length)   bytes sent; <= 0: the connection is gone
//   int receive(uint8_t* buffer, size_t capacity, uint32_t wait_ms)
//                                                       bytes received; 0: none within the wait
//                                                       (0 ms: no wait); < 0: the connection is gone
//   uint32_t now_ms() const                             a millisecond tick
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/net/telnet.h"
#include "platform/platform.h"

namespace tarniv::platform::net {

template <class Socket>
class Stream {
public:
    Socket socket{};
    int read_timeout_ms = 0;  // per byte asked for
    bool telnet = false;      // rfc2217://: telnet framing both ways

    bool hung_up() const { return hung_up_; }

    // Sends every byte or fails.
    bool send_all(const uint8_t* data, size_t length) {
        while (length > 0) {
            const int n = socket.send_some(data, length);
            if (n <= 0) {
                hung_up_ = true;
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    // Takes what one receive brings (waiting at most `wait_ms`) into the
    // bytes arrived, answering the telnet options it carries. False when
    // nothing came or the connection is gone.
    bool receive_some(uint32_t wait_ms) {
        if (hung_up_) return false;
        uint8_t raw[1024];
        const int n = socket.receive(raw, sizeof raw, wait_ms);
        if (n == 0) return false;
        if (n < 0) {
            hung_up_ = true;
            return false;
        }
        if (!telnet) {
            arrived_.insert(arrived_.end(), raw, raw + n);
            return true;
        }
        decoder_.feed(raw, static_cast<size_t>(n), arrived_, negotiation_);
        if (!negotiation_.replies.empty()) {
            send_all(negotiation_.replies.data(), negotiation_.replies.size());
            negotiation_.replies.clear();
        }
        return true;
    }

    // Like a serial read of the same call: what has arrived, or a wait of one
    // byte's time-out for the first data byte (telnet commands alone do not end it).
    bool read_arrived(uint8_t* buffer, size_t capacity, size_t* got) {
        *got = 0;
        if (arrived_.empty()) {
            const uint32_t start = socket.now_ms();
            for (;;) {
                const uint32_t spent = socket.now_ms() - start;
                if (spent >= static_cast<uint32_t>(read_timeout_ms)) break;
                if (!receive_some(static_cast<uint32_t>(read_timeout_ms) - spent)) {
                    if (hung_up_) return false;
                    continue;
                }
                if (!arrived_.empty()) break;
            }
            if (arrived_.empty()) return false;
        }
        const size_t n = arrived_.size() < capacity ? arrived_.size() : capacity;
        std::memcpy(buffer, arrived_.data(), n);
        arrived_.erase(arrived_.begin(), arrived_.begin() + static_cast<long>(n));
        *got = n;
        return true;
    }

    bool write(const uint8_t* data, size_t length, size_t* written) {
        *written = 0;
        if (hung_up_) return false;
        // One send per block: behind the server each send may become a packet
        // of its own, and a block split over two would wait for the second.
        std::vector<uint8_t> out;
        out.reserve(2 * length + 8);
        if (telnet) {
            if (purge_pending_) {
                const uint8_t both = telnet::kPurgeBoth;
                telnet::com_port(out, telnet::kPurgeData, &both, 1);
            }
            telnet::escape(out, data, length);
        } else {
            out.assign(data, data + length);
        }
        if (!send_all(out.data(), out.size())) return false;
        purge_pending_ = false;
        *written = length;
        return true;
    }

    // Drops what has arrived and what the socket holds; on rfc2217:// the
    // server is asked to purge its own buffers before the next block.
    bool purge() {
        while (receive_some(0)) {
        }
        arrived_.clear();
        if (telnet) purge_pending_ = true;
        return !hung_up_;
    }

    // The telnet opening of rfc2217://: the server must take COM-port control
    // and acknowledge the line settings within `timeout_ms`. It need not
    // acknowledge the flow-control setting.
    bool negotiate(const SerialSettings& s, uint32_t timeout_ms) {
        const uint8_t parity = s.parity_char == 'E'   ? telnet::kParityEven
                               : s.parity_char == 'O' ? telnet::kParityOdd
                                                      : telnet::kParityNone;
        const std::vector<uint8_t> opening = telnet::client_opening(
            s.baud, s.data_bits, parity, s.stop_bits == 2 ? telnet::kStopTwo : telnet::kStopOne);
        if (!send_all(opening.data(), opening.size())) return false;
        const uint32_t start = socket.now_ms();
        while (!(negotiation_.com_port_accepted && negotiation_.settings_acknowledged())) {
            if (negotiation_.com_port_refused || hung_up_) return false;
            const uint32_t spent = socket.now_ms() - start;
            if (spent >= timeout_ms) return false;
            receive_some(timeout_ms - spent);
        }
        return true;
    }

private:
    bool purge_pending_ = false;      // PURGE-DATA goes out with the next block
    bool hung_up_ = false;            // the server closed the connection
    std::vector<uint8_t> arrived_{};  // data bytes received, not yet taken
    telnet::Decoder decoder_{};
    telnet::ClientListener negotiation_{};
};

}  // namespace tarniv::platform::net
