// SPDX-License-Identifier: MIT
// tarniv-emu: serves a virtual reader on a pseudo-terminal until stopped.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/cards/registry.h"
#include "emu/firmware/firmware.h"
#include "emu/link/faults.h"
#include "emu/link/line_text.h"
#include "emu/link/pty_server.h"
#include "emu/link/socket_relay.h"
#include "emu/setup/reader_setup.h"

namespace {

using namespace tarniv::emu;

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t save_requested = 0;
std::atomic<bool> swap_requested{false};
void on_stop(int) { stop_requested = 1; }
void on_save(int) { save_requested = 1; }
void on_swap(int) { swap_requested = true; }

// SIGUSR2 takes the cards out of the reader, the next one puts them back. The
// change is made on the serving thread, before the next command: never under
// a command the reader is still carrying out.
class CardSwap : public Responder {
public:
    CardSwap(Responder& inner, std::function<void(bool in)> put) : inner_(inner), put_(std::move(put)) {}
    Response respond(const Bytes& command) override {
        if (swap_requested.exchange(false)) {
            in_ = !in_;
            put_(in_);
        }
        return inner_.respond(command);
    }
    void port_closed() override { inner_.port_closed(); }

private:
    Responder& inner_;
    std::function<void(bool)> put_;
    bool in_ = true;
};

constexpr int kExitUsage = 2;  // bad arguments
constexpr int kExitImage = 4;  // an image could not be read or saved

// --link PATH: a symlink to the pseudo-terminal. Only a symlink can be
// replaced, and only one that leads nowhere any more (a reader that has
// ended): a file, a directory or a live link is somebody's, and a mistyped
// PATH must not cost it. "" when done, else why not.
std::string make_link(const std::string& link, const std::string& target) {
    struct stat st;
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return "it exists and is not a symbolic link: left alone";
        char old[4096];
        const ssize_t n = ::readlink(link.c_str(), old, sizeof old - 1);
        const std::string to = n > 0 ? std::string(old, static_cast<size_t>(n)) : "";
        if (::stat(link.c_str(), &st) == 0)
            return to.rfind("/dev/pts/", 0) == 0 || to.rfind("/proc/", 0) == 0
                       ? "it leads to " + to + ", a terminal still in use (another reader?)"
                       : "it leads to " + to + ", not to a reader: left alone";
        if (::unlink(link.c_str()) != 0 && errno != ENOENT) return std::strerror(errno);
    }
    // symlink() never replaces: a reader that made the link in between wins.
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return errno == EEXIST ? "another reader made it first" : std::strerror(errno);
    return "";
}

// What --link points at: the terminal as this process holds it
// (/proc/PID/fd/N of a path-only descriptor, which neither opens the terminal
// nor keeps its hang-up from the reader). When the reader dies, that name dies
// with it, so a link it left leads nowhere, never to the next reader that is
// given the same terminal number. "" when the system has no such names.
std::string link_target(const std::string& slave) {
    const int fd = ::open(slave.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return "";
    const std::string via = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    struct stat a, b;
    if (::stat(via.c_str(), &a) != 0 || ::stat(slave.c_str(), &b) != 0 || a.st_rdev != b.st_rdev) {
        ::close(fd);
        return "";
    }
    return via;  // the descriptor stays open for the whole run
}

// Removes the link at exit, if it is still this reader's.
void remove_link(const std::string& link, const std::string& target) {
    char now[4096];
    const ssize_t n = ::readlink(link.c_str(), now, sizeof now - 1);
    if (n > 0 && std::string(now, static_cast<size_t>(n)) == target) ::unlink(link.c_str());
}

std::string models_help() {
    std::string text = "card model, with =IMAGE for a card image file (generic=HEX: its answer to reset);\n"
                       "may be given twice, a processor card beside a memory card. Models:";
    for (const CardModel& m : card_models()) text += "\n  " + std::string(m.name) + "  " + std::string(m.summary);
    return text;
}

// One line per exchange: time, node address, command (secrets masked), reply.
class ExchangeLog {
public:
    explicit ExchangeLog(FILE* out) : out_(out) {}
    void write(const Exchange& e, const Response& r) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
        std::fprintf(out_, "%s.%03d > %02X  %s\n", stamp, ms, e.nad,
                     command_text(e.command.data(), e.command.size(), mask_).c_str());
        if (r.empty()) std::fprintf(out_, "%s.%03d <     (no answer)\n", stamp, ms);
        for (const Block& b : r) {
            // Data and status apart: the status of a program is data-line
            // samples, masked with the data where the data is masked.
            const size_t data = b.inf.size() >= 2 ? b.inf.size() - 2 : 0;
            std::string text = reply_text(b.inf.data(), data, mask_);
            if (b.inf.size() >= 2) {
                const std::string sw = status_text(b.inf[data] << 8 | b.inf[data + 1], mask_);
                text += (text.empty() ? "" : " ") + (sw == "0x****" ? std::string("** **") : sw.substr(2, 2) + " " + sw.substr(4, 2));
            } else if (!b.inf.empty()) {
                text = mask_.secret_status ? "**" : reply_text(b.inf.data(), b.inf.size(), mask_);
            }
            std::string flags;
            if (b.corrupt_lrc) flags += " [wrong check byte]";
            if (b.cut) flags += " [" + std::to_string(b.cut) + " bytes left off]";
            if (b.delay_ms) flags += " [after " + std::to_string(b.delay_ms) + " ms]";
            if (b.byte_gap_ms) flags += " [one byte every " + std::to_string(b.byte_gap_ms) + " ms]";
            std::fprintf(out_, "%s.%03d <     %s%s\n", stamp, ms, text.c_str(), flags.c_str());
        }
        std::fflush(out_);
    }

private:
    FILE* out_;
    LineMask mask_;  // the reader cannot know the caller's secret operations: the rules of the grammar alone
};

struct Options {
    bool usb = false;
    std::string link;
    std::string log_path;  // "" for no log, "-" for standard error
    ReaderChoices cards;
    FaultPlan faults;
    uint32_t cut_program = 0, cut_after_us = 100;
    uint32_t line_speed = 9600;
    std::string listen, listen_rfc2217;  // [ADDRESS:]PORT, "" for none
};

// The command line into `o`; an exit code when the run ends here (help,
// version, a refused command line).
std::optional<int> parse_options(int argc, char** argv, Options& o) {
    CLI::App app{"tarniv-emu: serves a virtual reader on a pseudo-terminal and prints its path.\n"
                 "Stops on SIGINT or SIGTERM; SIGUSR1 saves the card image (with --save);\n"
                 "SIGUSR2 takes the cards out of the reader, the next SIGUSR2 puts them back."};
    app.set_version_flag("--version", "tarniv-emu " TARNIV_VERSION);
    FaultPlan& faults = o.faults;
    app.add_flag("--usb", o.usb, "speak the USB key message format instead of serial blocks");
    app.add_option("--link", o.link, "also make PATH a symbolic link to the pseudo-terminal\n"
                                     "(for example a Wine prefix's dosdevices/com3 or zqkey3)")
        ->option_text("PATH");
    app.add_option("--listen", o.listen, "also serve the reader on a TCP socket, raw bytes (tcp://); loopback\n"
                                         "unless an address is given; port 0 picks a free one. One client at\n"
                                         "a time; the card is powered while a client is connected")
        ->option_text("[ADDRESS:]PORT");
    app.add_option("--listen-rfc2217", o.listen_rfc2217,
                   "the same as telnet with RFC 2217 COM-port control (rfc2217://)")
        ->option_text("[ADDRESS:]PORT");
    app.add_option("--card", o.cards.cards, models_help())->option_text("TYPE[=IMAGE]")->take_all();
    app.add_option("--image", o.cards.image, "card image to load at start (its 'type' line picks the model\n"
                                             "when no --card keeps images); with --save, created if missing")
        ->option_text("FILE");
    app.add_flag("--save", o.cards.save_image, "write the card image back on exit and on SIGUSR1 (atomically)");
    app.add_option("--log", o.log_path, "log every exchange, secrets masked, to FILE (standard error without FILE or with '-')")
        ->option_text("[FILE]")
        ->expected(0, 1)
        ->default_str("-");
    app.add_option("--drop-every", faults.drop_every, "every Nth reply loses its last byte")->option_text("N");
    app.add_option("--corrupt-every", faults.corrupt_every, "every Nth reply carries a wrong check byte")->option_text("N");
    app.add_option("--busy", faults.busy_count, "answer the first N commands with 6F F0")->option_text("N");
    app.add_option("--delay", faults.delay_ms, "delay every reply by MS milliseconds")->option_text("MS");
    app.add_option("--trickle", faults.trickle_ms, "send every reply one byte at a time, MS milliseconds apart")
        ->option_text("MS");
    app.add_option("--empty-blocks", faults.empty_blocks,
                   "send N empty blocks straight ahead of every reply, in one burst (serial)")
        ->option_text("N");
    app.add_option("--pull-after", faults.pull_after, "pull the card out after N commands (mid-operation)")
        ->option_text("N");
    app.add_option("--cut-power", o.cut_program,
                   "the contact card loses power in the middle of the Nth reader program (a write cut short)")
        ->option_text("N");
    app.add_option("--cut-after", o.cut_after_us, "how far into that program the power goes, in virtual microseconds")
        ->option_text("US")
        ->default_val(100);
    app.add_option("--line-speed", o.line_speed,
                   "the link speed the cards see pass between two reader programs, in baud (8E1);\n"
                   "0: only the reader's own gap (a chip's write cycle then meets the next command)")
        ->option_text("BAUD")
        ->default_val(9600);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    for (const std::string* text : {&o.listen, &o.listen_rfc2217}) {
        std::string address;
        uint16_t port = 0;
        if (!text->empty() && !tarniv::emu::parse_listen_address(*text, &address, &port)) {
            std::fprintf(stderr, "tarniv-emu: not [ADDRESS:]PORT: %s\n", text->c_str());
            return kExitUsage;
        }
    }
    if (o.usb && (!o.listen.empty() || !o.listen_rfc2217.empty())) {
        std::fprintf(stderr, "tarniv-emu: --listen serves serial blocks; a USB key is not reached by network\n");
        return kExitUsage;
    }
    // CLI11 gives the default only when --log comes without a value.
    if (app.count("--log") && o.log_path.empty()) o.log_path = "-";
    return std::nullopt;
}

// Saves every card that lives in a file and changed; false when one could not be saved.
bool save_images(ReaderSetup& setup, Firmware& firmware) {
    bool ok = true;
    for (const ReaderSetup::Saved& s : setup.save(firmware)) {
        if (s.written) std::fprintf(stderr, "tarniv-emu: saved %s\n", s.path.c_str());
        if (!s.failure.empty()) {
            std::fprintf(stderr, "tarniv-emu: the card changed but its image could not be saved: %s\n",
                         s.failure.c_str());
            ok = false;
        }
    }
    return ok;
}

// Blocks the stop and save signals and gives them their handlers; returns
// the mask to wait with. They are taken only inside sigsuspend, so none slips
// in between a test of the flags and the wait.
sigset_t take_signals() {
    sigset_t wanted, previous;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGINT);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGUSR1);
    sigaddset(&wanted, SIGUSR2);
    sigprocmask(SIG_BLOCK, &wanted, &previous);
    struct sigaction stop_action {}, save_action {}, swap_action {};
    stop_action.sa_handler = on_stop;
    save_action.sa_handler = on_save;
    swap_action.sa_handler = on_swap;
    sigaction(SIGUSR2, &swap_action, nullptr);
    sigaction(SIGINT, &stop_action, nullptr);
    sigaction(SIGTERM, &stop_action, nullptr);
    sigaction(SIGUSR1, &save_action, nullptr);
    return previous;
}

// Serves the reader until a stop signal; the exit code.
int serve(const Options& o) {
    Firmware firmware;
    firmware.microprogram().set_line_time_per_byte(o.line_speed == 0 ? 0 : 11'000'000'000ull / o.line_speed);
    std::unique_ptr<ReaderSetup> setup;
    ReaderChoices choices = o.cards;
    choices.on_wait = [](const std::string& path) {
                std::fprintf(stderr, "%s: waiting for %s: another run holds this card image (up to %lld s)\n", "tarniv-emu",
                             path.c_str(), static_cast<long long>(ImageFile::kDefaultWait.count() / 1000));
            };
    try {
        setup = std::make_unique<ReaderSetup>(choices);
    } catch (const ImageError& e) {
        std::fprintf(stderr, "tarniv-emu: %s\n", e.what());
        return kExitImage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarniv-emu: %s\n", e.what());
        return kExitUsage;
    }
    setup->insert(firmware);

    if (o.cut_program != 0) firmware.microprogram().cut_power(o.cut_program, VirtualTime{o.cut_after_us} * 1000);
    FaultyResponder faulty(firmware, o.faults, [&] { setup->remove(firmware); });
    Responder& served = o.faults.any() ? static_cast<Responder&>(faulty) : firmware;
    // Every change is kept as it happens (see KeptReader); a failure is told
    // once per reason and makes the exit code 4.
    std::atomic<bool> kept_failed{false};
    std::mutex told_mutex;
    std::set<std::string> told;
    CardSwap swapped(served, [&](bool in) {
        if (in) setup->insert(firmware);
        else setup->remove(firmware);
    });
    KeptReader responder(swapped, *setup, firmware, [&](const ReaderSetup::Saved& s) {
        kept_failed = true;
        std::lock_guard<std::mutex> lock(told_mutex);
        if (told.insert(s.path + s.failure).second)
            std::fprintf(stderr, "tarniv-emu: the card changed but its image could not be saved: %s\n",
                         s.failure.c_str());
    });

    FILE* log_file = nullptr;
    if (!o.log_path.empty()) {
        log_file = o.log_path == "-" ? stderr : std::fopen(o.log_path.c_str(), "a");
        if (log_file == nullptr) {
            std::fprintf(stderr, "tarniv-emu: cannot open log %s: %s\n", o.log_path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    ExchangeLog log(log_file);
    sigset_t waiting = take_signals();

    int result = 0;
    bool save_failed = false;
    try {
        PtyServer server(o.usb ? LinkFormat::kUsb : LinkFormat::kSerial, responder);
        if (log_file != nullptr) server.set_observer([&](const Exchange& e, const Response& r) { log.write(e, r); });
        std::string linked = server.slave_path();
        if (!o.link.empty()) {
            if (const std::string via = link_target(linked); !via.empty()) linked = via;
            const std::string refused = make_link(o.link, linked);
            if (!refused.empty()) {
                std::fprintf(stderr, "tarniv-emu: --link %s: %s\n", o.link.c_str(), refused.c_str());
                return kExitUsage;
            }
        }
        // The sockets relay to the pseudo-terminal: a client connecting opens
        // the port, its going closes it.
        std::vector<std::unique_ptr<tarniv::emu::SocketRelay>> relays;
        std::vector<std::string> names;
        for (const bool rfc2217 : {false, true}) {
            const std::string& text = rfc2217 ? o.listen_rfc2217 : o.listen;
            if (text.empty()) continue;
            std::string address;
            uint16_t port = 0;
            tarniv::emu::parse_listen_address(text, &address, &port);
            relays.push_back(std::make_unique<tarniv::emu::SocketRelay>(
                server.slave_path(), address, port, rfc2217,
                [](const std::string& line) { std::fprintf(stderr, "tarniv-emu: %s\n", line.c_str()); }));
            const std::string host = address.empty() ? "127.0.0.1"
                                     : address.find(':') != std::string::npos ? "[" + address + "]"
                                                                              : address;
            names.push_back(std::string(rfc2217 ? "rfc2217://" : "tcp://") + host + ":" +
                            std::to_string(relays.back()->port()));
        }
        std::printf("%s\n", server.slave_path().c_str());
        for (const std::string& name : names) std::printf("%s\n", name.c_str());
        std::fflush(stdout);
        while (!stop_requested) {
            sigsuspend(&waiting);
            if (save_requested) {
                save_requested = 0;
                if (!save_images(*setup, firmware)) save_failed = true;
            }
        }
        if (!o.link.empty()) remove_link(o.link, linked);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarniv-emu: %s\n", e.what());
        result = 1;
    }
    if (!save_images(*setup, firmware) || save_failed || kept_failed) result = kExitImage;
    if (log_file != nullptr && log_file != stderr) std::fclose(log_file);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit a save fails with EFBIG (the temporary removed,
    // the image kept, exit 4 with the reason) instead of killing the reader.
    ::signal(SIGXFSZ, SIG_IGN);
    Options options;
    if (const std::optional<int> done = parse_options(argc, argv, options)) return *done;
    return serve(options);
}
