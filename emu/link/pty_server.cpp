// SPDX-License-Identifier: MIT
#include "emu/link/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tarniv::emu {

namespace {
// A block whose bytes stop coming for this long is abandoned.
constexpr int kInterByteTimeoutMs = 500;
}  // namespace

Block reply_block(const Bytes& data, uint16_t status) {
    Block b;
    b.inf = data;
    b.inf.push_back(static_cast<uint8_t>(status >> 8));
    b.inf.push_back(static_cast<uint8_t>(status));
    return b;
}

PtyServer::PtyServer(LinkFormat format, Responder& responder) : format_(format), responder_(responder) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("cannot name the pseudo-terminal");
    slave_path_ = name;
    // Start the line in raw mode. No descriptor of the other side stays open
    // here: the hang-up the master sees when the client's last one closes is
    // how the reader knows the port was closed (and powers the card down).
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal slave");
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    close(slave);
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    thread_ = std::thread([this] { run(); });
}

PtyServer::~PtyServer() {
    stopping_ = true;
    char c = 0;
    (void)!write(stop_pipe_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    close(master_);
}

std::vector<Exchange> PtyServer::exchanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

void PtyServer::clear_exchanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.clear();
}

void PtyServer::set_observer(std::function<void(const Exchange&, const Response&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void PtyServer::run() {
    if (format_ == LinkFormat::kSerial)
        serve_serial();
    else
        serve_usb();
}

bool PtyServer::wait_for_client(int timeout_ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
        int r = poll(fds, 2, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || stopping_ || (fds[1].revents & POLLIN)) return false;
        if (fds[0].revents & POLLIN) {
            client_open_ = true;
            return true;
        }
        if (fds[0].revents & POLLHUP) {
            // Nobody has the port open (any more): what was sent before the
            // close has been read, so the close comes after it.
            if (client_open_) {
                client_open_ = false;
                responder_.port_closed();
                if (on_close_) on_close_();
            }
            if (timeout_ms >= 0) return false;  // a block cut off by the close
            usleep(10000);
            continue;
        }
        usleep(1000);
    }
}

void PtyServer::set_on_close(std::function<void()> f) { on_close_ = std::move(f); }

bool PtyServer::read_byte(uint8_t* b, int timeout_ms) {
    for (;;) {
        if (!wait_for_client(timeout_ms)) return false;
        ssize_t n = read(master_, b, 1);
        if (n == 1) return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;
    }
}

void PtyServer::write_all(const uint8_t* data, size_t length) {
    while (length > 0 && !stopping_) {
        ssize_t n = write(master_, data, length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void PtyServer::serve_serial() {
    while (!stopping_) {
        Bytes frame;
        uint8_t b;
        if (!read_byte(&b, -1)) continue;
        frame.push_back(b);
        bool complete = true;
        for (int i = 0; i < 2 && complete; ++i) {
            complete = read_byte(&b, kInterByteTimeoutMs);
            if (complete) frame.push_back(b);
        }
        if (complete) {
            const size_t len = frame[2];
            for (size_t i = 0; i < len + 1 && complete; ++i) {
                complete = read_byte(&b, kInterByteTimeoutMs);
                if (complete) frame.push_back(b);
            }
        }
        if (!complete) {
            ++rejected_;
            continue;
        }
        uint8_t lrc = 0;
        for (uint8_t x : frame) lrc ^= x;
        if (lrc != 0) {
            ++rejected_;
            continue;
        }
        answer(frame, frame[0], Bytes(frame.begin() + 3, frame.end() - 1));
    }
}

void PtyServer::serve_usb() {
    while (!stopping_) {
        if (!wait_for_client(-1)) continue;
        uint8_t message[600];
        ssize_t n = read(master_, message, sizeof message);
        if (n <= 0) continue;
        // One write of the library is one request: NAD 00 LEN command.
        if (n < 3 || static_cast<size_t>(n) != 3u + message[2]) {
            ++rejected_;
            continue;
        }
        Bytes frame(message, message + n);
        answer(frame, message[0], Bytes(message + 3, message + n));
    }
}

void PtyServer::answer(const Bytes& frame, uint8_t nad, const Bytes& command) {
    Exchange ex{frame, nad, command};
    Response response = responder_.respond(command);
    std::function<void(const Exchange&, const Response&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exchanges_.push_back(ex);
        observer = observer_;
    }
    if (observer) observer(ex, response);
    // Blocks that follow one another with no pause go out in one write, as
    // the bytes of a reader's blocks follow one another on the line: the
    // library then finds them queued together and must take only its own.
    Bytes burst;
    for (const Block& block : response) {
        if (block.delay_ms > 0 || block.byte_gap_ms > 0) {
            write_all(burst.data(), burst.size());
            burst.clear();
        }
        if (block.delay_ms > 0) {
            // The delay ends early when the server stops: a stop never waits for it.
            pollfd stop{stop_pipe_[0], POLLIN, 0};
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(block.delay_ms);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0 || stopping_) break;
                if (poll(&stop, 1, static_cast<int>(left.count())) > 0) break;
            }
        }
        if (stopping_) return;
        Bytes out;
        const uint8_t len = static_cast<uint8_t>(block.inf.size());
        out.push_back(nad);
        out.push_back(format_ == LinkFormat::kSerial ? block.pcb : 0x00);
        out.push_back(len);
        out.insert(out.end(), block.inf.begin(), block.inf.begin() + len);
        if (format_ == LinkFormat::kSerial) {
            uint8_t lrc = 0;
            for (uint8_t x : out) lrc ^= x;
            out.push_back(block.corrupt_lrc ? lrc ^ 0x01 : lrc);
        }
        const size_t length = out.size() - std::min(block.cut, out.size());
        if (block.byte_gap_ms == 0) {
            burst.insert(burst.end(), out.begin(), out.begin() + length);
            continue;
        }
        // Paced from the first byte, so a late wake-up does not stretch the gaps after it.
        const auto first = std::chrono::steady_clock::now();
        for (size_t i = 0; i < length && !stopping_; ++i) {
            std::this_thread::sleep_until(first + std::chrono::milliseconds(block.byte_gap_ms) * i);
            write_all(&out[i], 1);
        }
    }
    write_all(burst.data(), burst.size());
}

}  // namespace tarniv::emu
