// SPDX-License-Identifier: MIT
// The virtual reader on a TCP socket: a small serial server inside the
// emulator. Each client connection opens the reader's pseudo-terminal for as
// long as it lasts and carries bytes both ways, raw or as telnet with RFC 2217
// COM-port control; when the client goes, the terminal is closed, so the card
// loses power exactly as when a client closes the port. One client at a time:
// a second connection is told so in one line of text and closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tarniv::emu {

class SocketRelay {
public:
    // Listens on `address` (an IPv4 or IPv6 literal; empty: the loopback
    // address) and `port` (0: any free one) and serves the terminal `device`.
    // `log`, when given, is called on the relay's thread with one line about
    // each client that came, went or was refused.
    // Throws std::runtime_error when the socket cannot be set up.
    SocketRelay(std::string device, const std::string& address, uint16_t port, bool rfc2217,
                std::function<void(const std::string&)> log = {});
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    uint16_t port() const { return port_; }

private:
    void run();
    void serve(int client);
    void refuse(int client);

    std::string device_;
    bool rfc2217_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::function<void(const std::string&)> log_;
    std::thread thread_;
};

// "[ADDRESS:]PORT" (IPv6 in brackets) into its parts; false when malformed.
bool parse_listen_address(const std::string& text, std::string* address, uint16_t* port);

}  // namespace tarniv::emu
