// SPDX-License-Identifier: MIT
// The virtual reader's side of the link: serves the serial block format or the
// USB message format on the master side of a pseudo-terminal. The library opens
// the slave side like any serial port or key device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarniv::emu {

using Bytes = std::vector<uint8_t>;

// One block (or, on USB, one message) the reader sends back.
struct Block {
    Bytes inf;                 // reply data followed by SW1 SW2 (may be shorter)
    uint8_t pcb = 0x00;
    bool corrupt_lrc = false;  // serial only: send a wrong check byte
    uint32_t delay_ms = 0;     // pause before this block goes out
    size_t cut = 0;            // leave off this many bytes at the end (a reader that stops mid-block)
    uint32_t byte_gap_ms = 0;  // send the bytes one at a time, this far apart (a slow line)
};

// What the reader sends for one command: usually one block; several for a
// waiting command (empty blocks, then the answer); none for silence.
using Response = std::vector<Block>;

// The reader's firmware, or a scripted stand-in in tests.
class Responder {
public:
    virtual Response respond(const Bytes& command) = 0;
    // The client closed the port (the last open descriptor of the terminal's
    // other side went): a real reader powers its contacts down then.
    virtual void port_closed() {}
    virtual ~Responder() = default;
};

// A responder from a function, for tests.
class FunctionResponder : public Responder {
public:
    explicit FunctionResponder(std::function<Response(const Bytes&)> f) : f_(std::move(f)) {}
    Response respond(const Bytes& command) override { return f_(command); }

private:
    std::function<Response(const Bytes&)> f_;
};

// A reply block with data and a status word.
Block reply_block(const Bytes& data, uint16_t status);

enum class LinkFormat { kSerial, kUsb };

// What crossed the line for one command.
struct Exchange {
    Bytes frame;    // the request exactly as received (block or message)
    uint8_t nad;    // its node address
    Bytes command;  // the command it carried
};

class PtyServer {
public:
    PtyServer(LinkFormat format, Responder& responder);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // The pseudo-terminal the library opens ("/dev/pts/N").
    const std::string& slave_path() const { return slave_path_; }

    // Every request received so far, in order.
    std::vector<Exchange> exchanges() const;
    void clear_exchanges();

    // Bytes received that did not form a valid request (bad check byte, cut-off block).
    size_t rejected_frames() const { return rejected_.load(); }

    // Optional observer, called for each exchange with the blocks sent back.
    void set_observer(std::function<void(const Exchange&, const Response&)> observer);
    // Called on the serving thread after the responder has heard that the
    // client closed the port. Set before the first client opens it.
    void set_on_close(std::function<void()> f);

private:
    void run();
    void serve_serial();
    void serve_usb();
    void answer(const Bytes& frame, uint8_t nad, const Bytes& command);
    bool read_byte(uint8_t* b, int timeout_ms);
    // Waits for input; notices the client closing the port on the way.
    bool wait_for_client(int timeout_ms);
    void write_all(const uint8_t* data, size_t length);

    LinkFormat format_;
    Responder& responder_;
    int master_ = -1;
    bool client_open_ = false;  // serving thread only
    std::function<void()> on_close_;
    int stop_pipe_[2] = {-1, -1};
    std::string slave_path_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> rejected_{0};
    mutable std::mutex mutex_;
    std::vector<Exchange> exchanges_;
    std::function<void(const Exchange&, const Response&)> observer_;
    std::thread thread_;
};

}  // namespace tarniv::emu
