// SPDX-License-Identifier: MIT
#include "emu/link/socket_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "src/platform/net/telnet.h"

namespace tarniv::emu {

namespace tn = tarniv::platform::telnet;

namespace {

// Sends the whole buffer, since one send may take only part of it. MSG_NOSIGNAL makes a client
// that has gone show up as a false return; without it SIGPIPE would by default end the process.
bool send_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// An empty buffer counts as written: a chunk that held only telnet negotiation leaves no data for
// the terminal, and the connection must outlive it.
bool write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The server's side of the telnet negotiation: agree to binary, no go-ahead
// and COM-port control, refuse the rest, acknowledge every COM-port setting
// (a terminal has no line to set), and purge the terminal when asked.
class ServerListener : public tn::Decoder::Listener {
public:
    explicit ServerListener(int terminal) : terminal_(terminal) {}

    void on_option(uint8_t verb, uint8_t option) override {
        const bool ours = option == tn::kOptBinary || option == tn::kOptSuppressGoAhead || option == tn::kOptComPort;
        // WILL and WONT speak of the client's side (0), DO and DONT of this side (1), so an option
        // is agreed separately for each direction.
        const int index = verb == tn::kWill || verb == tn::kWont ? 0 : 1;
        if (verb == tn::kWill || verb == tn::kDo) {
            // An offer (WILL) is answered with DO or DONT, a request (DO) with WILL or WONT.
            const uint8_t yes = verb == tn::kWill ? tn::kDo : tn::kWill;
            const uint8_t no = verb == tn::kWill ? tn::kDont : tn::kWont;
            if (option == tn::kOptComPort && verb == tn::kDo) {
                tn::negotiate(replies, tn::kWont, option);  // the client is no COM-port server
            } else if (!ours) {
                tn::negotiate(replies, no, option);
            } else if (!agreed_[index][option]) {
                // Agreement is sent once per direction. Answering a repeat would let two ends that
                // acknowledge each other's acknowledgements go on without end.
                agreed_[index][option] = true;
                tn::negotiate(replies, yes, option);
            }
        }
    }
    void on_subnegotiation(uint8_t option, const uint8_t* body, size_t length) override {
        // The length is tested before body[0] is read. Codes from kServerOffset up are the
        // server's own answers, so they get none here.
        if (option != tn::kOptComPort || length == 0 || body[0] >= tn::kServerOffset) return;
        if (body[0] == tn::kPurgeData && length >= 2) {
            // Seen from this end of the terminal, the input queue holds what the reader sent and
            // the relay has not yet read; the output queue holds what is on its way to the reader.
            // Values other than 1 and 2 clear both.
            const int which = body[1] == 1 ? TCIFLUSH : body[1] == 2 ? TCOFLUSH : TCIOFLUSH;
            tcflush(terminal_, which);
        }
        // The acknowledgement repeats the value; a request for the current
        // value (0) is answered with a plausible one.
        std::vector<uint8_t> value(body + 1, body + length);
        tn::com_port(replies, static_cast<uint8_t>(body[0] + tn::kServerOffset), value.data(), value.size());
    }

    // Filled while the decoder runs; serve() sends the contents after each chunk and empties it.
    std::vector<uint8_t> replies;

private:
    // Borrowed from serve(), which closes it.
    int terminal_;
    bool agreed_[2][256] = {};
};

}  // namespace

// The outputs are written only on success. "4000" gives an empty address, which the constructor
// takes as loopback; "[::1]:4000" gives "::1" and 4000.
bool parse_listen_address(const std::string& text, std::string* address, uint16_t* port) {
    std::string host, digits = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        digits = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        digits = text.substr(colon + 1);
        // An IPv6 address without brackets is refused because its end is ambiguous: "::1:4000"
        // splits at the last colon into "::1" and "4000", and the colon left in the host gives it
        // away. ":4000" fails for its empty host.
        if (host.find(':') != std::string::npos || host.empty()) return false;
    }
    // Five digits at most keep the value at or below 99999, so the sum below cannot overflow
    // before the range check.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    *address = host;
    *port = static_cast<uint16_t>(value);
    return true;
}

SocketRelay::SocketRelay(std::string device, const std::string& address, uint16_t port, bool rfc2217,
                         std::function<void(const std::string&)> log)
    : device_(std::move(device)), rfc2217_(rfc2217), log_(std::move(log)) {
    // Large enough for either address family; `size` records how much of it bind() is to read.
    sockaddr_storage storage{};
    socklen_t size = 0;
    in6_addr six{};
    if (address.find(':') != std::string::npos && inet_pton(AF_INET6, address.c_str(), &six) == 1) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = six;
        a->sin6_port = htons(port);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        const std::string v4 = address.empty() ? "127.0.0.1" : address;
        // Only literals are accepted: a host name, or a malformed IPv6 address that fell through
        // to this branch, ends here.
        if (inet_pton(AF_INET, v4.c_str(), &a->sin_addr) != 1)
            throw std::runtime_error("not an IPv4 or IPv6 address: " + address);
        size = sizeof *a;
    }
    listener_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(listener_, 4) != 0) {
        // Saved first, since close() may change errno.
        const std::string why = std::strerror(errno);
        close(listener_);
        throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " + why);
    }
    sockaddr_storage bound{};
    socklen_t bound_size = sizeof bound;
    // With port 0 the system picks the port at bind, so the real number is read back for port().
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &bound_size);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        // The destructor does not run for a constructor that throws, so the socket is closed by
        // hand.
        close(listener_);
        throw std::runtime_error("cannot create a pipe");
    }
    // Started last: the thread uses the listener, the pipe and the settings as soon as it runs.
    thread_ = std::thread([this] { run(); });
}

// The byte in the pipe is not read by anyone, so it stays readable and wakes both serve()'s poll
// and the one in run() after it. The descriptors are closed only after the join, when the thread
// no longer uses them.
SocketRelay::~SocketRelay() {
    stopping_ = true;
    const char c = 0;
    (void)!write(stop_pipe_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    close(listener_);
}

void SocketRelay::run() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (fds[1].revents & POLLIN)) return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Runs on this same thread until the client has gone, so connections are served one after
        // another.
        serve(client);
    }
}

// Takes over the descriptor and closes it. The length leaves out the string's terminating zero.
void SocketRelay::refuse(int client) {
    static const char kBusy[] = "tarniv-emu: busy: the virtual reader serves one client at a time\r\n";
    send_all(client, reinterpret_cast<const uint8_t*>(kBusy), sizeof kBusy - 1);
    close(client);
    if (log_) log_("refused a second client: one client at a time");
}

// Owns `client` from here on: every way out closes it, directly or through refuse().
void SocketRelay::serve(int client) {
    const int terminal = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        close(client);
        return;
    }
    // The terminal is the reader's one port: a program that has it open (its
    // lock, as the library takes one) is a client too, and this one is turned
    // away as a second client would be. Held while the connection lasts.
    if (flock(terminal, LOCK_EX | LOCK_NB) != 0) {
        close(terminal);
        refuse(client);
        return;
    }
    termios tio{};
    if (tcgetattr(terminal, &tio) == 0) {
        // Raw mode keeps the terminal from echoing, translating or line-buffering the binary
        // blocks.
        cfmakeraw(&tio);
        tcsetattr(terminal, TCSANOW, &tio);
    }
    const int one = 1;
    // Sends small blocks at once instead of holding them back to be merged with later ones.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (log_) log_("client connected");
    // Decoder and listener last as long as the connection, so the options agreed carry over from
    // one chunk to the next.
    tn::Decoder decoder;
    ServerListener listener(terminal);
    std::vector<uint8_t> data;
    for (bool open = true; open && !stopping_;) {
        // The listening socket is watched here too, so a second client is told at once and not
        // left waiting in the queue.
        pollfd fds[4] = {{client, POLLIN, 0}, {terminal, POLLIN, 0}, {listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        const int r = poll(fds, 4, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (fds[3].revents & POLLIN)) break;
        if (fds[2].revents & POLLIN) {
            const int other = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (other >= 0) refuse(other);
        }
        uint8_t buffer[4096];
        // Hang-up and error also lead to recv(), whose zero or negative result ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
            } else if (!rfc2217_) {
                open = write_all(terminal, buffer, static_cast<size_t>(n));
            } else {
                data.clear();
                decoder.feed(buffer, static_cast<size_t>(n), data, listener);
                if (!listener.replies.empty()) {
                    send_all(client, listener.replies.data(), listener.replies.size());
                    listener.replies.clear();
                }
                open = write_all(terminal, data.data(), data.size());
            }
        }
        if (open && (fds[1].revents & POLLIN)) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n > 0) {
                if (rfc2217_) {
                    data.clear();
                    // A data byte FF would read as the start of a telnet command, so it has to be
                    // escaped on the way out.
                    tn::escape(data, buffer, static_cast<size_t>(n));
                    open = send_all(client, data.data(), data.size());
                } else {
                    open = send_all(client, buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    // The terminal closes with the connection: the reader sees its port closed.
    close(terminal);
    close(client);
    if (log_) log_("client gone");
}

}  // namespace tarniv::emu
