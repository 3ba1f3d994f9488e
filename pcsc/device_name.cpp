// SPDX-License-Identifier: MIT
#include "pcsc/device_name.h"

#include <cstdlib>
#include <vector>

namespace tarniv::pcsc {

namespace {

// Turns a DEVICENAME text or a CHANNELID into what a reader is opened with. parse_device_name
// strips the recognised KEY=VALUE segments from the end of the text, then applies them over the
// defaults of DeviceName; what remains is the port. is_option_key decides what is stripped and
// apply what is accepted, so a new key has to be added to both: known only to the first, it makes
// the whole name refused.
bool is_option_key(const std::string& key) {
    return key == "atr" || key == "raw" || key == "baud" || key == "parity" || key == "mode";
}

// KEY=VALUE with a known key.
bool looks_like_option(const std::string& item) {
    const size_t eq = item.find('=');
    return eq != std::string::npos && is_option_key(item.substr(0, eq));
}

bool parse_number(const std::string& text, long low, long high, int* out) {
    // At most nine digits fit a 32-bit long, so strtol cannot overflow; signs and spaces fail the
    // digit test.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

bool apply(DeviceName& d, const std::string& key, const std::string& value) {
    if (key == "atr") {
        if (value != "storage" && value != "chip") return false;
        d.chip_atr = value == "chip";
        return true;
    }
    if (key == "raw") {
        if (value != "on" && value != "off") return false;
        d.raw_commands = value == "on";
        return true;
    }
    if (key == "baud") return parse_number(value, 1, 4000000, &d.baud);
    if (key == "mode") return parse_number(value, 0, 2, &d.usb_mode);
    if (key == "parity") {
        if (value != "E" && value != "O" && value != "N") return false;
        d.parity = value[0];
        return true;
    }
    return false;
}

// Setting bit 0x20 folds ASCII capitals, so "USB0" matches too; a bare "usb" is too short.
bool is_usb_name(const std::string& port) {
    return port.size() >= 4 && (port[0] | 0x20) == 'u' && (port[1] | 0x20) == 's' && (port[2] | 0x20) == 'b';
}

}  // namespace

int DeviceName::speed_or_mode() const { return is_usb_name(port) ? usb_mode : baud; }

std::optional<DeviceName> parse_device_name(const std::string& text) {
    DeviceName d;
    d.port = text;
    // Options are peeled off the end, one ':' segment at a time, as long as
    // the segment is a known KEY=VALUE (pcscd's configuration takes no ','
    // in an unquoted value).
    std::vector<std::string> options;
    for (size_t colon = d.port.rfind(':'); colon != std::string::npos && looks_like_option(d.port.substr(colon + 1));
         colon = d.port.rfind(':')) {
        options.push_back(d.port.substr(colon + 1));
        d.port.erase(colon);
    }
    // The segments were collected last first; going backwards applies them as written, so the last
    // of a repeated key wins.
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        const size_t eq = it->find('=');
        if (!apply(d, it->substr(0, eq), it->substr(eq + 1))) return std::nullopt;
    }
    // The key device by its path: the library opens it by its number.
    constexpr const char* kKeyPath = "/dev/zqkey";
    // Needs the options already gone, as the length must be exact: "/dev/zqkey3" becomes "usb3",
    // while a two-digit number is left alone.
    if (d.port.rfind(kKeyPath, 0) == 0 && d.port.size() == 11 && d.port[10] >= '0' && d.port[10] <= '9')
        d.port = "usb" + d.port.substr(10);
    // Text such as ":baud=9600" leaves no port.
    if (d.port.empty()) return std::nullopt;
    return d;
}

std::optional<std::string> channel_port(uint32_t channel) {
    switch (channel) {
        case 0x0103F8: return "/dev/ttyS0";
        case 0x0102F8: return "/dev/ttyS1";
        case 0x0103E8: return "/dev/ttyS2";
        case 0x0102E8: return "/dev/ttyS3";
        default: break;
    }
    if (channel >= 1 && channel <= 256) return "COM" + std::to_string(channel);
    if (channel >= 0x200000 && channel <= 0x200009) return "usb" + std::to_string(channel - 0x200000);
    return std::nullopt;
}

}  // namespace tarniv::pcsc
