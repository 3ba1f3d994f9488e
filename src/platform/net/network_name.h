// SPDX-License-Identifier: MIT
// Port names of readers behind a TCP serial server: "tcp://HOST:PORT" (raw
// bytes; the serial settings are the server's) and "rfc2217://HOST:PORT"
// (telnet with COM-port control: CT_open's speed and parity are sent to the
// server). HOST is a name, an IPv4 address or an IPv6 address in brackets.
// Options follow a '?', separated by '&':
//   timeout=MS   the per-byte read time-out (CT_open's is 1000 ms; a reply's
//                first byte gets three of them), for slow networks
//   connect=MS   how long the connection may take to open (default 3000 ms)
// Portable: both OS layers open these names.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace tarniv::platform::net {

constexpr uint32_t kDefaultConnectMs = 3000;
constexpr uint32_t kMaxOptionMs = 600000;

struct NetworkAddress {
    bool rfc2217 = false;
    std::string host;
    std::string port;             // decimal, 1-65535
    uint32_t byte_timeout_ms = 0;  // 0: the serial setting's
    uint32_t connect_ms = kDefaultConnectMs;
};

inline bool starts_with_nocase(const char* name, const char* prefix) {
    for (; *prefix != '\0'; ++name, ++prefix) {
        char c = *name;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

// Whether the name asks for a network port at all (its scheme alone).
inline bool is_network_name(const char* name) {
    return starts_with_nocase(name, "tcp://") || starts_with_nocase(name, "rfc2217://");
}

namespace detail {
inline bool parse_ms(const std::string& text, uint32_t* out) {
    if (text.empty() || text.size() > 6) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v == 0 || v > kMaxOptionMs) return false;
    *out = v;
    return true;
}
}  // namespace detail

// False for any name that is not exactly of the forms above (an unknown
// option included): such a name opens nothing.
inline bool parse_network_name(const char* name, NetworkAddress* out) {
    NetworkAddress a;
    size_t skip;
    if (starts_with_nocase(name, "tcp://")) {
        skip = 6;
    } else if (starts_with_nocase(name, "rfc2217://")) {
        a.rfc2217 = true;
        skip = 10;
    } else {
        return false;
    }
    std::string rest(name + skip);
    std::string options;
    if (const size_t q = rest.find('?'); q != std::string::npos) {
        options = rest.substr(q + 1);
        rest.resize(q);
    }
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        a.host = rest.substr(1, close - 1);
        colon = close + 1;
        if (a.host.find(':') == std::string::npos) return false;  // brackets are for IPv6
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        a.host = rest.substr(0, colon);
        if (a.host.find(':') != std::string::npos) return false;  // an IPv6 address needs brackets
    }
    if (a.host.empty()) return false;
    for (char c : a.host)
        if (c == '/' || c == ' ' || c == '@' || c == '[' || c == ']') return false;
    a.port = rest.substr(colon + 1);
    uint32_t port = 0;
    if (a.port.empty() || a.port.size() > 5) return false;
    for (char c : a.port) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    a.port = std::to_string(port);
    while (!options.empty()) {
        const size_t amp = options.find('&');
        const std::string option = options.substr(0, amp);
        options = amp == std::string::npos ? std::string() : options.substr(amp + 1);
        if (option.rfind("timeout=", 0) == 0) {
            if (!detail::parse_ms(option.substr(8), &a.byte_timeout_ms)) return false;
        } else if (option.rfind("connect=", 0) == 0) {
            if (!detail::parse_ms(option.substr(8), &a.connect_ms)) return false;
        } else {
            return false;
        }
        if (amp == std::string::npos) break;
        if (options.empty()) return false;  // a trailing '&'
    }
    *out = a;
    return true;
}

}  // namespace tarniv::platform::net
