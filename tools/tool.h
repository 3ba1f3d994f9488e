// SPDX-License-Identifier: MIT
// The tarniv command: what every subcommand shares. Each group of
// subcommands lives in its own file and registers itself with a
// Registration object; the memory-card group is built only with the
// memory-card frame.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/link/line_text.h"

namespace tarniv::tool {

using Bytes = std::vector<uint8_t>;

// Exit codes.
constexpr int kExitOk = 0;          // status 0x9000 (or a utility that cannot fail)
constexpr int kExitStatus = 1;      // the card or reader answered another status
constexpr int kExitUsage = 2;       // bad arguments
constexpr int kExitNoReader = 3;    // the reader could not be opened
constexpr int kExitIo = 4;          // a file could not be read or written

struct Options {
    std::string port;
    int baud = 9600;
    std::string parity = "E";
    std::string virtual_card;  // CARD[=IMAGE]
    bool no_save = false;
    bool json = false;
    bool trace = false;
    std::string type;  // forced memory-card type code
    bool force = false;  // a forced type is used even when the card answers as another
};

// A user error: the one-line reason goes to standard error.
struct Failure {
    int exit_code;
    std::string reason;
};

// The result of one subcommand, printed as text lines or as one JSON object.
class Report {
public:
    void text(const std::string& line);  // text mode only
    void field(const std::string& key, const std::string& value, const std::string& label = "");
    void field(const std::string& key, long long value, const std::string& label = "");
    void field(const std::string& key, bool value, const std::string& label = "");
    void raw(const std::string& key, const std::string& json);  // a JSON value as it stands (json mode only)
    void status(int sw);                 // status, its words, ok
    // What a status means for the operation at hand, in words ("" for the
    // general meaning): set by a subcommand once it knows the card type.
    void explain_with(std::function<std::string(int sw)> explain) { explain_ = std::move(explain); }
    // The run failed (bad arguments, no reader, a file): the reason in words,
    // ok false, and that exit code (a later failure does not hide an earlier one).
    void fail(int exit_code, const std::string& reason);
    void print(bool json) const;
    int exit_code() const { return exit_code_; }

private:
    struct Entry {
        std::string key, json, text;
    };
    std::vector<Entry> entries_;
    int exit_code_ = kExitOk;
    std::function<std::string(int)> explain_;
};

class Session;

// Everything a subcommand's action reaches.
struct Context {
    Options options;
    Report report;
    // The open reader (opened on first use; Failure when it cannot be).
    int handle();
    // Exchanges with the reader so far (0 before it is opened).
    uint64_t exchanges() const;
    // Marks a stretch of exchanges that carry secrets (code verification,
    // code change, authentication) for the trace.
    class SecretScope {
    public:
        explicit SecretScope(Context& c);
        ~SecretScope();

    private:
        Context& c_;
        bool was_;
    };
    emu::LineMask mask;
    std::unique_ptr<Session> session;
    ~Context();
};

// A subcommand group adds its subcommands to `app`; the action of the chosen
// one goes into `action`, run after parsing.
using Action = std::function<void(Context&)>;
using Registrar = void (*)(CLI::App& app, Action& action);
struct Registration {
    explicit Registration(Registrar r);
};

// ---- helpers for the subcommands ----

// Decimal or 0x hex; Failure naming `what` otherwise.
long long parse_number(const std::string& text, const std::string& what);
// Hex digits, with optional spaces, colons or a 0x prefix; an even count.
Bytes parse_hex(const std::string& text, const std::string& what);
Bytes read_file(const std::string& path);
// A code as given: "-" a line of standard input, "env:NAME" that environment
// variable (Failure when missing), anything else itself.
std::string secret_text(const std::string& given);
void write_file(const std::string& path, const Bytes& data);
std::string hex(const uint8_t* data, size_t n, const char* separator = "");
inline std::string hex(const Bytes& b, const char* separator = "") { return hex(b.data(), b.size(), separator); }
std::string hex_dump(const Bytes& data, long long first_address);
std::string json_string(const std::string& s);
// "0x63C2"
std::string status_hex(int sw);
// The meaning of a status word in words.
std::string status_meaning(int sw);
// Ends the run (Failure, exit 3) unless a card is in the reader: an empty
// slot's floating data line reads like a card that accepts any code and any
// write. A busy or silent reader is told as such, not as an empty slot.
void require_card(int handle);

// A progress bar on standard error when it is a terminal and the work runs
// longer than about a second; nothing otherwise.
class Progress {
public:
    Progress(const std::string& what, uint64_t total);
    ~Progress();
    void update(uint64_t done);
    // Whether a bar can be shown at all (standard error is a terminal).
    bool on_terminal() const { return enabled_; }
    // Whether a bar stands on the terminal now (the wait notice keeps off it).
    static bool showing();

private:
    std::string what_;
    uint64_t total_;
    bool enabled_;
    bool shown_ = false;
    uint64_t start_ms_;
};

}  // namespace tarniv::tool
