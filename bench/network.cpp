// SPDX-License-Identifier: MIT
// The cost of ICC_tsi_api on a tcp:// port over loopback, next to the floor:
// the same block sent by plain code on a socket to the same server in one
// send and its reply received as it arrives. Ratios from alternating rounds
// (see measure.h); goal <= 1.3x for a 5-byte and a 255-byte command. The
// server is a plain loopback responder of serial blocks (a thread per
// connection), so the figure is the library's own cost, not a reader's.
// Every reply is checked; the program fails only on a wrong byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "tarniv.h"

namespace {

using Bytes = std::vector<uint8_t>;
bool all_right = true;

Bytes block(const Bytes& inf) {
    Bytes b(3 + inf.size() + 1);
    b[0] = 0x12;
    b[1] = 0x00;
    b[2] = static_cast<uint8_t>(inf.size());
    std::memcpy(b.data() + 3, inf.data(), inf.size());
    uint8_t lrc = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) lrc ^= b[i];
    b.back() = lrc;
    return b;
}

// Reads one whole block from `fd` into `out`; false on a closed or silent socket.
bool receive_block(int fd, Bytes* out) {
    uint8_t buffer[3 + 255 + 1];
    size_t have = 0, want = 3;
    while (have < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return false;
        const ssize_t n = recv(fd, buffer + have, want - have, 0);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
        if (have >= 3) want = 3u + buffer[2] + 1u;
    }
    out->assign(buffer, buffer + have);
    return true;
}

// Answers every block with 90 00 and as many data bytes as its last command byte asks for.
class BlockServer {
public:
    BlockServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), size);
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::thread([fd] {
                    Bytes request;
                    while (receive_block(fd, &request)) {
                        const size_t n = request[request.size() - 2];
                        Bytes inf(n);
                        for (size_t i = 0; i < n; ++i) inf[i] = static_cast<uint8_t>(i * 31 + 7);
                        inf.push_back(0x90);
                        inf.push_back(0x00);
                        const Bytes reply = block(inf);
                        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    }
                    close(fd);
                }).detach();
            }
        });
    }
    ~BlockServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
};

}  // namespace

int main() {
    BlockServer server;
    const std::string name = "tcp://127.0.0.1:" + std::to_string(server.port());
    std::vector<bench::Figure> figures;
    for (size_t command_size : {size_t{5}, size_t{255}}) {
        Bytes command(command_size, 0x00);
        command[1] = 0xB0;
        command.back() = 0;
        const int h = CT_open(name.c_str(), 9600, 'E');
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server.port());
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (h == -1 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "cannot reach the loopback server\n");
            return 1;
        }
        const Bytes request = block(command), expected = block({0x90, 0x00});
        unsigned char len, reply[255];
        auto ours = [&] {
            if (ICC_tsi_api(h, static_cast<int>(command.size()), command.data(), &len, reply) != 0x9000 || len != 0)
                all_right = false;
        };
        Bytes got;
        auto floor = [&] {
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
                !receive_block(fd, &got) || got != expected)
                all_right = false;
        };
        const std::string figure = "tcp:// ICC_tsi_api " + std::to_string(command_size) + "-byte command";
        figures.push_back(bench::compare(figure, ours, floor, 500, 1.3, bench::Goal::kAtMost, 21));
        close(fd);
        CT_close(h);
    }
    bench::print(figures, "ours ns", "floor ns");
    if (!all_right) std::printf("FAILED: a reply came back wrong\n");
    return all_right ? 0 : 1;
}
