// SPDX-License-Identifier: MIT
// ports: the readers this machine offers, without opening any of them for
// an exchange: serial ports, USB keys, and the virtual readers (tarniv-emu)
// running here with the links they made.
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tarniv::tool {

namespace {

// Names in `dir` in byte order, since readdir promises none: ttyS10 comes before ttyS2. A
// directory that cannot be opened gives an empty list, just like an empty one, so the callers
// simply find nothing there.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// readlink writes no terminating zero, so the string is built from the returned length. A path
// that is missing, unreadable or not a link gives "".
std::string link_target(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// A terminal with a device behind it (a UART, a USB serial adapter, a modem
// port). The 8250 driver names ports it has no hardware for too: those say
// so when asked their type.
bool is_serial_port(const std::string& name) {
    if (link_target("/sys/class/tty/" + name + "/device").empty()) return false;
    // Only ttyS names need the question put to the driver; other names with a device behind them
    // are accepted without being opened.
    if (name.rfind("ttyS", 0) != 0) return true;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming this process's controlling terminal.
    const int fd = ::open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    const bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

// What a running reader's command line says of it. Each entry in `listens` starts with its scheme,
// as in "tcp " or "rfc2217 ".
struct VirtualReader {
    long pid;
    bool usb;
    std::vector<std::string> links, listens;
};

std::vector<VirtualReader> virtual_readers() {
    std::vector<VirtualReader> out;
    for (const std::string& e : entries("/proc")) {
        // Process directories are the all-digit names in /proc.
        if (e.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string exe = link_target("/proc/" + e + "/exe");
        // With no slash, rfind gives npos and npos + 1 wraps to 0, so an unreadable link stays ""
        // and the process is skipped below.
        const std::string base = exe.substr(exe.rfind('/') + 1);
        if (base != "tarniv-emu") continue;
        std::ifstream in("/proc/" + e + "/cmdline", std::ios::binary);
        std::vector<std::string> args;
        // The arguments in cmdline are each ended by a zero byte. If the process is gone by now,
        // the list is empty and the reader is still reported, without links.
        for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
        VirtualReader r{std::atol(e.c_str()), false, {}, {}};
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--usb") r.usb = true;
            // Taking the value with ++i keeps it from being read as an option itself; a --link
            // with nothing after it is ignored.
            if (args[i] == "--link" && i + 1 < args.size()) r.links.push_back(args[++i]);
            else if ((args[i] == "--listen" || args[i] == "--listen-rfc2217") && i + 1 < args.size()) {
                const std::string scheme = args[i] == "--listen" ? "tcp " : "rfc2217 ";
                r.listens.push_back(scheme + args[i + 1]);
                ++i;
            }
        }
        out.push_back(r);
    }
    return out;
}

std::string json_list(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + json_string(items[i]);
    return s + "]";
}

void ports(Context& ctx) {
    std::vector<std::string> serial;
    for (const std::string& name : entries("/sys/class/tty"))
        if (is_serial_port(name)) serial.push_back("/dev/" + name);
    const char* dir = std::getenv("TARNIV_DEVICE_DIR");
    // An empty variable counts as unset. The directory applies to the USB keys only; serial ports
    // are still named under /dev.
    const std::string key_dir = dir != nullptr && *dir != '\0' ? dir : "/dev";
    std::vector<std::string> keys;
    // Exactly one digit is accepted: zqkey3 becomes "usb3 (/dev/zqkey3)", while zqkey10 is passed
    // over.
    for (const std::string& name : entries(key_dir))
        if (name.rfind("zqkey", 0) == 0 && name.size() == 6 && name[5] >= '0' && name[5] <= '9')
            keys.push_back("usb" + name.substr(5) + " (" + key_dir + "/" + name + ")");

    for (const std::string& s : serial) {
        std::string line = "serial  " + s;
        // The number starts at offset 9, after "/dev/ttyS", and COM names count from 1: /dev/ttyS0
        // is shown as COM1.
        if (s.rfind("/dev/ttyS", 0) == 0) line += " (COM" + std::to_string(std::atoi(s.c_str() + 9) + 1) + ")";
        ctx.report.text(line);
    }
    for (const std::string& k : keys) ctx.report.text("usb     " + k);
    std::string virtuals = "[";
    const std::vector<VirtualReader> readers = virtual_readers();
    for (size_t i = 0; i < readers.size(); ++i) {
        const VirtualReader& r = readers[i];
        std::vector<std::string> links;
        for (const std::string& l : r.links) {
            // The link leads through the reader's own /proc entry to its terminal.
            char resolved[PATH_MAX];
            links.push_back(realpath(l.c_str(), resolved) != nullptr ? l + " -> " + resolved : l + " (leads nowhere)");
        }
        std::string line = "virtual tarniv-emu (pid " + std::to_string(r.pid) + (r.usb ? ", USB key format" : "") + ")";
        for (const std::string& l : links) line += "  link " + l;
        for (const std::string& l : r.listens) line += "  listen " + l;
        ctx.report.text(line);
        // The JSON carries the links as given on the command line; where they lead is told only in
        // the text line.
        virtuals += std::string(i ? ", " : "") + "{\"pid\": " + std::to_string(r.pid) +
                    ", \"usb\": " + (r.usb ? "true" : "false") + ", \"links\": " + json_list(r.links) +
                    ", \"listen\": " + json_list(r.listens) + "}";
    }
    virtuals += "]";
    if (serial.empty() && keys.empty() && readers.empty()) ctx.report.text("no serial port, USB key or virtual reader found");
    // Raw entries have no text, so they show only with --json, where a kind with nothing found is
    // an empty array.
    ctx.report.raw("serial", json_list(serial));
    std::vector<std::string> key_names;
    // Cut at the first space: "usb3 (/dev/zqkey3)" is reported as "usb3".
    for (const std::string& k : keys) key_names.push_back(k.substr(0, k.find(' ')));
    ctx.report.raw("usb", json_list(key_names));
    ctx.report.raw("virtual", virtuals);
}

// Parsing only stores `ports` in `action`; main calls it later, once its own option checks have
// passed.
void add(CLI::App& app, Action& action) {
    app.add_subcommand("ports", "list the serial ports, the USB keys and the virtual readers (tarniv-emu) here")
        ->callback([&] { action = ports; });
}

// Constructed before main starts, which puts `add` in the list main goes through to build the
// command line.
const Registration registration(add);

}  // namespace

}  // namespace tarniv::tool
