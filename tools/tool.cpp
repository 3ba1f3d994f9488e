// SPDX-License-Identifier: MIT
#include "tools/tool.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

#include "emu/cards/registry.h"
#include "emu/files/replace_file.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "emu/setup/reader_setup.h"
#include "tarniv.h"
#include "tarniv_core.h"

namespace tarniv::tool {

namespace {

std::vector<Registrar>& registrars() {
    static std::vector<Registrar> r;
    return r;
}

uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// --trace: two lines per exchange on standard error, secrets masked.
// Every exchange is counted (so a subcommand can tell a request refused
// before anything went out from one that failed on the way); shown only
// with --trace.
class Tracer : public core::ExchangeTrace {
public:
    Tracer(emu::LineMask& mask, bool show) : mask_(mask), show_(show) {}
    uint64_t count() const { return count_; }
    void on_exchange(const core::TracedExchange& e) override {
        ++count_;
        if (!show_) return;
        std::fprintf(stderr, "trace > %02X  %s\n", e.node_address,
                     emu::command_text(e.command, static_cast<size_t>(e.command_length), mask_).c_str());
        const std::string data = emu::reply_text(e.reply, static_cast<size_t>(e.reply_length), mask_);
        // A microprogram's status bytes are the last samples of the data line,
        // not a status of the card's (0xFFFF may be a high line or a failed link).
        const bool program = e.command_length >= 2 && e.command[0] == 0x80 && e.command[1] == 0xFF;
        const std::string meaning = program ? "status bytes: data-line samples" : status_meaning(e.status);
        std::fprintf(stderr, "trace < %02X  %s%s%s  (%s, %u ms)\n", e.node_address, data.c_str(),
                     data.empty() ? "" : "  ", emu::status_text(e.status, mask_).c_str(), meaning.c_str(),
                     e.elapsed_ms);
    }

private:
    emu::LineMask& mask_;
    bool show_;
    std::atomic<uint64_t> count_{0};
};

// Why a port could not be opened, when another program holds it: a serial
// port is opened by one program at a time (the library locks it, as Windows
// opens a COM port with no sharing). "" when that is not why.
std::string port_in_use(const std::string& port) {
    if (port.empty() || port[0] != '/') return "";
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held ? "the reader on " + port + " is in use: another program has it open (one at a time)" : "";
}

// A network reader that turned this run away: the virtual reader answers a
// second client with a line saying it is busy, and closes. Asked after a run
// on a tcp:// or rfc2217:// port failed; "" when the server says nothing of it.
std::string network_reader_busy(const std::string& port) {
    std::string rest;
    for (const char* scheme : {"tcp://", "rfc2217://"})
        if (port.rfind(scheme, 0) == 0) rest = port.substr(std::strlen(scheme));
    if (rest.empty()) return "";
    rest = rest.substr(0, rest.find('?'));
    std::string host = rest.substr(0, rest.rfind(':')), service = rest.substr(rest.rfind(':') + 1);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return "";
    std::string said;
    for (addrinfo* a = found; a != nullptr && said.empty(); a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        pollfd pfd{fd, POLLOUT, 0};
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && poll(&pfd, 1, 1000) == 1)) {
            pfd = {fd, POLLIN, 0};
            char buffer[256];
            if (poll(&pfd, 1, 500) == 1) {
                const ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
                if (n > 0) said.assign(buffer, static_cast<size_t>(n));
            }
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    static const char kBusy[] = "tarniv-emu: busy";
    if (said.rfind(kBusy, 0) != 0) return "";
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return "the reader at " + port + " is in use by another client (it said: " + said + ")";
}

// A --virtual reader's session that SIGINT and SIGTERM save before the run
// ends: the signal thread below takes this lock, saves the cards of the
// session registered here and ends the process; the session is registered
// once its cards exist and taken off only after its own save.
std::mutex interrupt_mutex;
class Session* interrupt_target = nullptr;

// Since when (now_ms) the run has a reader open; 0: none yet.
std::atomic<uint64_t> reader_open_since{0};

}  // namespace

// The reader: a port, or a virtual reader served in this process.
class Session {
public:
    explicit Session(Context& ctx) {
        const Options& o = ctx.options;
        std::string port = o.port;
        if (!o.virtual_card.empty()) {
            // CARD=IMAGE: the card lives in that image, written back unless --no-save.
            emu::ReaderChoices choices;
            choices.cards = {o.virtual_card};
            // A missing image is a fresh card, made there, as tarniv-emu makes it.
            choices.create_named = true;
            if (const size_t eq = o.virtual_card.find('='); eq != std::string::npos && !o.no_save) {
                struct stat st{};
                const std::string path = o.virtual_card.substr(eq + 1);
                if (!path.empty() && ::stat(path.c_str(), &st) != 0 && errno == ENOENT)
                    std::fprintf(stderr, "tarniv: %s: no such image: a fresh %s card is made there\n", path.c_str(),
                                 o.virtual_card.substr(0, eq).c_str());
            }
            choices.save_named = !o.no_save;
            choices.on_wait = [](const std::string& path) {
                std::fprintf(stderr, "%s: waiting for %s: another run holds this card image (up to %lld s)\n", "tarniv",
                             path.c_str(), static_cast<long long>(emu::ImageFile::kDefaultWait.count() / 1000));
            };
            try {
                cards_ = std::make_unique<emu::ReaderSetup>(choices);
            } catch (const emu::ImageError& e) {
                throw Failure{kExitIo, e.what()};
            } catch (const std::exception& e) {
                throw Failure{kExitUsage, std::string("--virtual: ") + e.what()};
            }
            cards_->insert(firmware_);
            // Kept on disk as it changes, so that a tool killed mid-run loses
            // no attempt, fuse or code it spent (and data within a moment).
            kept_ = std::make_unique<emu::KeptReader>(firmware_, *cards_, firmware_, [this](const emu::ReaderSetup::Saved& s) {
                std::lock_guard<std::mutex> lock(kept_mutex_);
                if (kept_failure_.empty()) kept_failure_ = s.failure;
            });
            server_ = std::make_unique<emu::PtyServer>(emu::LinkFormat::kSerial, *kept_);
            port = server_->slave_path();
            std::lock_guard<std::mutex> lock(interrupt_mutex);
            interrupt_target = this;
        }
        if (port.empty()) throw Failure{kExitUsage, "no reader: give --port NAME or --virtual CARD"};
        tracer_ = std::make_unique<Tracer>(ctx.mask, o.trace);
        core::set_exchange_trace(tracer_.get());
        handle_ = CT_open(port.c_str(), o.baud, o.parity[0]);
        if (handle_ == -1) {
            if (tracer_) core::set_exchange_trace(nullptr);
            if (const std::string held = port_in_use(port); !held.empty()) throw Failure{kExitNoReader, held};
            throw Failure{kExitNoReader, "cannot open the reader on " + port};
        }
        reader_open_since = now_ms();
    }
    ~Session() { finish(); }
    // Closes the reader and saves a virtual card's image when the card changed.
    // Returns why the save failed ("" when it did not).
    std::string finish() {
        // An interruption meanwhile waits for this save, then ends the run.
        std::lock_guard<std::mutex> lock(interrupt_mutex);
        if (interrupt_target == this) interrupt_target = nullptr;
        if (handle_ != -1) CT_close(handle_);
        handle_ = -1;
        if (tracer_) core::set_exchange_trace(nullptr);
        server_.reset();
        kept_.reset();
        // The virtual card keeps what was done to it, as a real card would.
        std::string failure;
        if (!kept_failure_.empty()) failure = "the card changed but its image could not be saved: " + kept_failure_;
        if (cards_) {
            for (const emu::ReaderSetup::Saved& s : cards_->save(firmware_))
                if (!s.failure.empty() && failure.empty())
                    failure = "the card changed but its image could not be saved: " + s.failure;
        }
        cards_.reset();  // lets go of the image
        return failure;
    }
    int handle() const { return handle_; }
    uint64_t exchanges() const { return tracer_ ? tracer_->count() : 0; }

    // On SIGINT or SIGTERM (interrupt_mutex held): what the card took up to
    // now goes to its image, as the run's own end would save it.
    std::vector<emu::ReaderSetup::Saved> save_now() {
        return cards_ ? cards_->save(firmware_) : std::vector<emu::ReaderSetup::Saved>{};
    }

private:
    emu::Firmware firmware_;
    std::unique_ptr<emu::ReaderSetup> cards_;
    std::unique_ptr<emu::KeptReader> kept_;
    std::mutex kept_mutex_;
    std::string kept_failure_;
    std::unique_ptr<emu::PtyServer> server_;
    std::unique_ptr<Tracer> tracer_;
    int handle_ = -1;
};

int Context::handle() {
    if (!session) session = std::make_unique<Session>(*this);
    return session->handle();
}

uint64_t Context::exchanges() const { return session ? session->exchanges() : 0; }

Context::~Context() = default;

Context::SecretScope::SecretScope(Context& c) : c_(c), was_(c.mask.secret_operation) { c.mask.secret_operation = true; }
Context::SecretScope::~SecretScope() { c_.mask.secret_operation = was_; }

Registration::Registration(Registrar r) { registrars().push_back(r); }

// ---- Report ----

void Report::text(const std::string& line) { entries_.push_back({"", "", line}); }

void Report::field(const std::string& key, const std::string& value, const std::string& label) {
    entries_.push_back({key, json_string(value), label.empty() ? "" : label + value});
}
void Report::field(const std::string& key, long long value, const std::string& label) {
    entries_.push_back({key, std::to_string(value), label.empty() ? "" : label + std::to_string(value)});
}
void Report::field(const std::string& key, bool value, const std::string& label) {
    entries_.push_back({key, value ? "true" : "false", label.empty() ? "" : label + (value ? "yes" : "no")});
}
void Report::raw(const std::string& key, const std::string& json) { entries_.push_back({key, json, ""}); }

void Report::status(int sw) {
    std::string meaning = explain_ ? explain_(sw) : "";
    if (meaning.empty()) meaning = status_meaning(sw);
    entries_.push_back({"status", json_string(status_hex(sw)), "status " + status_hex(sw) + " " + meaning});
    entries_.push_back({"status_text", json_string(meaning), ""});
    entries_.push_back({"ok", sw == 0x9000 ? "true" : "false", ""});
    if (sw != 0x9000 && exit_code_ == kExitOk) exit_code_ = kExitStatus;
}

void Report::fail(int exit_code, const std::string& reason) {
    std::erase_if(entries_, [](const Entry& e) { return e.key == "ok" || e.key == "error"; });
    entries_.push_back({"error", json_string(reason), ""});
    entries_.push_back({"ok", "false", ""});
    if (exit_code_ == kExitOk || exit_code_ == kExitStatus) exit_code_ = exit_code;
}

void Report::print(bool json) const {
    if (json) {
        std::string out = "{";
        bool first = true;
        for (const Entry& e : entries_) {
            if (e.key.empty()) continue;
            out += (first ? "" : ", ") + json_string(e.key) + ": " + e.json;
            first = false;
        }
        std::printf("%s}\n", out.c_str());
    } else {
        for (const Entry& e : entries_)
            if (!e.text.empty()) std::printf("%s\n", e.text.c_str());
    }
    std::fflush(stdout);
}

// ---- helpers ----

long long parse_number(const std::string& text, const std::string& what) {
    const bool hexa = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hexa ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 15) throw Failure{kExitUsage, "bad " + what + " '" + text + "'"};
    // As in card images: a leading 0 makes neither decimal nor hex (some read it as octal).
    if (!hexa && digits.size() > 1 && digits[0] == '0')
        throw Failure{kExitUsage, "bad " + what + " '" + text + "': a number with a leading 0 is neither decimal nor 0x hex"};
    long long v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hexa && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hexa && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else throw Failure{kExitUsage, "bad " + what + " '" + text + "' (decimal or 0x hex)"};
        v = v * (hexa ? 16 : 10) + d;
    }
    return v;
}

Bytes parse_hex(const std::string& text, const std::string& what) {
    std::string digits;
    std::string t = text;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    for (char c : t) {
        if (c == ' ' || c == ':' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw Failure{kExitUsage, "bad " + what + ": '" + std::string(1, c) + "' is not a hex digit"};
        digits += c;
    }
    if (digits.size() % 2 != 0) throw Failure{kExitUsage, "bad " + what + ": an odd number of hex digits"};
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string secret_text(const std::string& given) {
    if (given == "-") {
        std::string line;
        if (!std::getline(std::cin, line)) throw Failure{kExitUsage, "no code on standard input"};
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        return line;
    }
    if (given.rfind("env:", 0) == 0) {
        const char* value = std::getenv(given.substr(4).c_str());
        if (value == nullptr) throw Failure{kExitUsage, "no environment variable " + given.substr(4) + " for the code"};
        return value;
    }
    return given;
}

Bytes read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure{kExitIo, "cannot read " + path + ": " + std::strerror(errno)};
    Bytes out;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {  // a directory, a device that fails
            const std::string reason = std::strerror(errno);
            ::close(fd);
            throw Failure{kExitIo, "cannot read " + path + ": " + reason};
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
        // No card holds more than this: an endless file (/dev/zero) ends here.
        if (out.size() > 0x1000000) {
            ::close(fd);
            throw Failure{kExitUsage, path + " holds more than 16 MiB"};
        }
    }
    ::close(fd);
    return out;
}

namespace {
void write_all_to(int fd, const std::string& path, const Bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure{kExitIo, "cannot write " + path + ": " + std::strerror(errno)};
        done += static_cast<size_t>(n);
    }
}
}  // namespace

void write_file(const std::string& given, const Bytes& data) {
    struct stat st;
    std::string path = given;
    if (::stat(given.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A pipe or a device (/dev/stdout): written as it stands.
        const int fd = ::open(given.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw Failure{kExitIo, "cannot write " + given + ": " + std::strerror(errno)};
        try {
            write_all_to(fd, given, data);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        return;
    }
    char resolved[PATH_MAX];
    if (::realpath(given.c_str(), resolved) != nullptr) path = resolved;  // a symlink: its target is replaced
    // An existing file is either kept whole or replaced whole, with its mode.
    // A file system that takes no modes still takes the data.
    emu::ReplaceOptions options;
    options.mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : emu::new_file_mode();
    options.mode_required = false;
    try {
        ::close(emu::replace_file(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                  options));
    } catch (const emu::ReplaceError& e) {
        throw Failure{kExitIo, "cannot write " + (e.made_temporary ? given : path) + ": " + e.what()};
    }
}

std::string hex(const uint8_t* data, size_t n, const char* separator) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += separator;
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out;
}

std::string hex_dump(const Bytes& data, long long first_address) {
    std::string out;
    char text[32];
    for (size_t line = 0; line < data.size(); line += 16) {
        std::snprintf(text, sizeof text, "%04llX: ", first_address + static_cast<long long>(line));
        out += text;
        std::string ascii;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < data.size()) {
                std::snprintf(text, sizeof text, "%02X ", data[i]);
                out += text;
                ascii += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
            } else {
                out += "   ";
            }
            if (i == line + 7) out += ' ';
        }
        out += " |" + ascii + "|";
        if (line + 16 < data.size()) out += '\n';
    }
    return out;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04X", c);
                    out += esc;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string status_hex(int sw) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", sw & 0xFFFF);
    return text;
}

std::string status_meaning(int sw) {
    sw &= 0xFFFF;
    const int sw1 = sw >> 8, sw2 = sw & 0xFF;
    if ((sw & 0xFFF0) == 0x63C0) {
        const int n = sw & 0x0F;
        return "wrong code, " + std::to_string(n) + (n == 1 ? " attempt left" : " attempts left");
    }
    switch (sw) {
        case 0x9000: return "success";
        case 0xFFFF: return "no valid answer from the reader (bad handle or link failure)";
        case 0x6FF0: return "the card or reader did not answer as expected, or the card type does not offer this";
        case 0x6F00: return "card type not recognised";
        case 0x6F01: return "no card in the reader";
        case 0x6700: return "wrong length";
        case 0x6A86: return "parameter refused (key code or length)";
        case 0x6B00: return "address out of range";
        case 0x6282: return "end of data: the range runs past the end";
        case 0x6581: return "write failed: the data did not read back as written";
        case 0x6983: return "code blocked: no attempts left";
        case 0x6982: return "security status not satisfied";
        case 0x6984: return "reference data not usable";
        case 0x6985: return "conditions of use not satisfied";
        case 0x6A80: return "incorrect data";
        case 0x6A81: return "function not supported";
        case 0x6A82: return "file not found";
        case 0x6A84: return "not enough memory in the file";
        case 0x6A88: return "reference data not found";
        case 0x6D00: return "instruction not supported";
        case 0x6E00: return "class not supported";
        case 0x6400: return "execution error";
        default: break;
    }
    if (sw1 == 0x61) return std::to_string(sw2) + " more reply bytes available";
    if (sw1 == 0x6C) return "wrong length, the card has " + std::to_string(sw2 == 0 ? 256 : sw2) + " bytes";
    if (sw1 == 0x00) return "the reader sent no status (short block)";
    if (sw1 == 0x62 || sw1 == 0x63) return "warning from the card";
    if (sw1 == 0x64 || sw1 == 0x65) return "execution error on the card";
    if (sw1 == 0x67) return "wrong length";
    if (sw1 == 0x68) return "class function not supported";
    if (sw1 == 0x69) return "command not allowed";
    if (sw1 == 0x6A || sw1 == 0x6B) return "wrong parameters";
    return "card status";
}

void require_card(int handle) {
    const int presence = ICC_present(handle);
    if (presence == 0x9000) return;
    if (presence == 0x6F01) throw Failure{kExitNoReader, "no card in the reader (" + status_hex(presence) + ")"};
    if (presence == 0xFFFF) throw Failure{kExitNoReader, "the reader did not answer (" + status_hex(presence) + ")"};
    throw Failure{kExitNoReader, "the reader is busy or did not answer the presence check as it should (" +
                                     status_hex(presence) + "): not known whether a card is in it"};
}

// ---- Progress ----

Progress::Progress(const std::string& what, uint64_t total)
    : what_(what), total_(total), enabled_(::isatty(STDERR_FILENO) == 1), start_ms_(now_ms()) {}

namespace {
std::atomic<int> bars_shown{0};
}  // namespace

bool Progress::showing() { return bars_shown.load() > 0; }

Progress::~Progress() {
    if (shown_) {
        std::fprintf(stderr, "\r\033[K");
        --bars_shown;
    }
}

void Progress::update(uint64_t done) {
    if (!enabled_ || total_ == 0) return;
    const uint64_t elapsed = now_ms() - start_ms_;
    if (elapsed < 1000 && !shown_) return;  // short work shows nothing
    if (!shown_) ++bars_shown;
    shown_ = true;
    const double rate = elapsed ? static_cast<double>(done) * 1000.0 / static_cast<double>(elapsed) : 0.0;
    const uint64_t left_s = rate > 0 ? static_cast<uint64_t>(static_cast<double>(total_ - done) / rate) : 0;
    const int width = 30;
    const int filled = static_cast<int>(done * width / total_);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r%s [%s] %llu/%llu bytes  %.0f B/s  %llu:%02llu left\033[K", what_.c_str(), bar.c_str(),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), rate,
                 static_cast<unsigned long long>(left_s / 60), static_cast<unsigned long long>(left_s % 60));
    std::fflush(stderr);
}

}  // namespace tarniv::tool

using namespace tarniv::tool;

namespace {

// Waiting made visible: on a terminal, a run whose reader has been open a
// second without the run ending says that it waits for the reader (a slow
// reader, a long card operation) and for how long, wherever no progress bar
// stands; the line goes when the run ends.
class WaitNotice {
public:
    // `quiet`: the run prints its own lines as it goes (--trace).
    explicit WaitNotice(bool quiet) {
        if (!quiet && ::isatty(STDERR_FILENO) == 1) thread_ = std::thread([this] { run(); });
    }
    ~WaitNotice() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
            const uint64_t since = reader_open_since.load();
            if (since == 0 || Progress::showing()) continue;
            const uint64_t waited = now_ms() - since;
            if (waited < 1000) continue;
            std::fprintf(stderr, "\rtarniv: waiting for the reader (%llu s)\033[K",
                         static_cast<unsigned long long>(waited / 1000));
            std::fflush(stderr);
            shown_ = true;
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false, shown_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit fails a save (the image kept, exit 4), not the run.
    ::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"tarniv: talk to a smart-card reader (real or virtual): identify, detect, reset, read,\n"
                 "write, verify, send commands, and run the DES, MAC and SHA-1 utilities."};
    app.set_version_flag("--version", "tarniv " TARNIV_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    Context ctx;
    Options& o = ctx.options;
    std::string models = "start a virtual reader in this process with that card (";
    for (const auto& m : tarniv::emu::card_models()) models += std::string(m.name) + " ";
    models.back() = ')';
    models += ";\nwith =IMAGE the card comes from that image (a fresh card where there is no such file) and is\n"
              "saved back to it as it changes and afterwards; SIGINT or SIGTERM saves what it took and says so";
    auto* port = app.add_option("--port", o.port, "the reader: a device path, COMn, usbN, or a serial server:\n"
                                                  "tcp://HOST:PORT (raw) or rfc2217://HOST:PORT (telnet COM-port control);\n"
                                                  "add ?timeout=MS for a slow network")->option_text("NAME");
    auto* baud = app.add_option("--baud", o.baud, "serial speed (default 9600)")->option_text("N");
    app.add_option("--parity", o.parity, "E, O or N (default E)")->option_text("P");
    app.add_option("--virtual", o.virtual_card, models)->option_text("CARD[=IMAGE]")->excludes(port);
    app.add_flag("--no-save", o.no_save, "with --virtual CARD=IMAGE: leave the image as it was");
    app.add_flag("--json", o.json, "machine-readable output: one JSON object on standard output");
    app.add_flag("--trace", o.trace, "show every exchange on standard error (codes and keys masked)");
    app.add_option("--type", o.type, "memory cards: force this type code instead of detecting it\n"
                                     "(a write is refused when the card answers as another type, unless --force)")
        ->option_text("CODE");
    app.add_flag("--force", o.force, "with --type: write as that type even when the card answers as another");
    (void)baud;

    Action action;
    for (Registrar r : registrars()) r(app, action);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word where a subcommand belongs that names none: said so, not
        // "a subcommand is required".
        const std::vector<std::string> left = app.remaining();
        if (!left.empty() && !left[0].empty() && left[0][0] != '-' && app.get_subcommands().empty()) {
            bool known = false;
            for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->check_name(left[0]);
            if (!known) {
                const std::string reason = "unknown subcommand " + left[0] + " (tarniv --help lists them)";
                for (int i = 1; i < argc; ++i)
                    if (std::strcmp(argv[i], "--json") == 0) {
                        Report failed;
                        failed.fail(kExitUsage, reason);
                        failed.print(true);
                    }
                std::fprintf(stderr, "tarniv: %s\n", reason.c_str());
                return kExitUsage;
            }
        }
        const int code = app.exit(e);
        if (code == 0) return 0;
        // --json promises one object on every run, a refused command line too.
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--json") == 0) {
                Report failed;
                failed.fail(kExitUsage, e.what());
                failed.print(true);
                break;
            }
        return kExitUsage;
    }
    // With --virtual, SIGINT and SIGTERM are taken by a thread of their own
    // (blocked here before any other thread starts, so that none of them
    // gets one): the card's image keeps what it took, and the run says so.
    if (!o.virtual_card.empty()) {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        std::thread([stops] {
            int sig = 0;
            if (sigwait(&stops, &sig) != 0) return;
            std::lock_guard<std::mutex> lock(interrupt_mutex);
            const char* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
            if (::isatty(STDERR_FILENO) == 1) std::fputs("\r\033[K", stderr);  // past a bar or the wait line
            std::vector<tarniv::emu::ReaderSetup::Saved> saved;
            if (interrupt_target != nullptr) saved = interrupt_target->save_now();
            bool told = false;
            for (const tarniv::emu::ReaderSetup::Saved& s : saved) {
                told = true;
                if (!s.failure.empty())
                    std::fprintf(stderr, "tarniv: interrupted (%s): %s could not be saved: %s\n", name, s.path.c_str(),
                                 s.failure.c_str());
                else
                    std::fprintf(stderr, "tarniv: interrupted (%s): %s holds what the card took up to now%s\n", name,
                                 s.path.c_str(), s.written ? "" : " (nothing had changed)");
            }
            if (!told) std::fprintf(stderr, "tarniv: interrupted (%s)\n", name);
            std::fflush(stderr);
            _exit(128 + sig);
        }).detach();
    }
    std::vector<std::string> failures;
    try {
        if (!action) throw Failure{kExitUsage, "no subcommand"};
        // The library reads any parity character but E and O as none, and a
        // speed of 0 as a port it cannot set: refuse both here, before a port
        // is touched.
        if (o.parity != "E" && o.parity != "O" && o.parity != "N")
            throw Failure{kExitUsage, "--parity takes E (even), O (odd) or N (none)"};
        if (o.baud <= 0) throw Failure{kExitUsage, "--baud takes a speed above 0"};
        WaitNotice notice(o.trace);
        action(ctx);
    } catch (const Failure& f) {
        ctx.report.fail(f.exit_code, f.reason);
        failures.push_back(f.reason);
    }
    // Close the reader and save a virtual card before printing: a change that
    // could not be kept is a failed run, whatever the card answered.
    if (ctx.session) {
        const std::string saved = ctx.session->finish();
        ctx.session.reset();
        if (!saved.empty()) {
            ctx.report.fail(kExitIo, saved);
            failures.push_back(saved);
        }
    }
    // A network reader that serves one client at a time and served another:
    // the run's failure is that, not the card.
    if (const int code = ctx.report.exit_code(); code == kExitStatus || code == kExitNoReader)
        if (const std::string busy = network_reader_busy(o.port); !busy.empty()) {
            ctx.report.fail(kExitNoReader, busy);
            failures.push_back(busy);
        }
    if (o.json || failures.empty()) ctx.report.print(o.json);
    else ctx.report.print(false);
    for (const std::string& f : failures) std::fprintf(stderr, "tarniv: %s\n", f.c_str());
    return ctx.report.exit_code();
}
