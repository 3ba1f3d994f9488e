// SPDX-License-Identifier: MIT
// A TCP proxy for the network tests: loopback only, one connection at a
// time, every chunk held back by a delay that the test may change, and a
// connection that can be cut after a number of bytes from the client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nettest {

class DelayProxy {
public:
    // Forwards to 127.0.0.1:`target`.
    DelayProxy(uint16_t target, int delay_ms) : target_(target), delay_ms_(delay_ms) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(listener_, 2) != 0)
            throw std::runtime_error("proxy: cannot listen");
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        if (pipe(stop_) != 0) throw std::runtime_error("proxy: pipe");
        thread_ = std::thread([this] { run(); });
    }
    ~DelayProxy() {
        stopping_ = true;
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        close(listener_);
        close(stop_[0]);
        close(stop_[1]);
    }
    uint16_t port() const { return port_; }
    void set_delay(int ms) { delay_ms_ = ms; }
    // The connection is cut once this many bytes came from the client (0: never).
    void cut_after(size_t bytes) { cut_after_ = bytes; }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    // Bounded: a direction holding this much refuses to read more for now.
    static constexpr size_t kMaxQueued = 1 << 20;

    void run() {
        while (!stopping_) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(target_);
            if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pump(client, server);
            close(server);
            close(client);
        }
    }

    void pump(int client, int server) {
        std::deque<Chunk> to_server, to_client;
        size_t from_client = 0;
        for (;;) {
            const auto now = Clock::now();
            int wait = -1;
            for (auto* q : {&to_server, &to_client})
                if (!q->empty()) {
                    const int left = static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(q->front().due - now).count());
                    const int w = left < 0 ? 0 : left;
                    wait = wait < 0 ? w : std::min(wait, w);
                }
            pollfd fds[3] = {{client, static_cast<short>(to_server.size() < kMaxQueued ? POLLIN : 0), 0},
                             {server, static_cast<short>(to_client.size() < kMaxQueued ? POLLIN : 0), 0},
                             {stop_[0], POLLIN, 0}};
            if (poll(fds, 3, wait) < 0 || (fds[2].revents & POLLIN)) return;
            uint8_t buffer[4096];
            for (int side = 0; side < 2; ++side) {
                if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = recv(fds[side].fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                if (side == 0 && cut_after_ != 0) {
                    if (from_client + static_cast<size_t>(n) >= cut_after_) {
                        n = static_cast<ssize_t>(cut_after_ - from_client);
                        if (n > 0) send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                        return;  // cut: both connections close
                    }
                    from_client += static_cast<size_t>(n);
                }
                auto& q = side == 0 ? to_server : to_client;
                q.push_back({Clock::now() + std::chrono::milliseconds(delay_ms_.load()), {buffer, buffer + n}});
            }
            const auto later = Clock::now();
            for (int side = 0; side < 2; ++side) {
                auto& q = side == 0 ? to_server : to_client;
                const int out = side == 0 ? server : client;
                while (!q.empty() && q.front().due <= later) {
                    if (send(out, q.front().bytes.data(), q.front().bytes.size(), MSG_NOSIGNAL) < 0) return;
                    q.pop_front();
                }
            }
        }
    }

    uint16_t target_;
    std::atomic<int> delay_ms_;
    std::atomic<size_t> cut_after_{0};
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace nettest
