// SPDX-License-Identifier: MIT
#include "emu/cards/at1608.h"

#include <bit>
#include <cstdio>

namespace tarniv::emu {

namespace {

constexpr int kClock = 0, kData = 2, kReset = 3;
constexpr uint8_t kWriteUser = 0xB0, kReadUser = 0xB1, kSetZone = 0xB2, kVerifyPassword = 0xB3, kWriteConfig = 0xB4,
                  kReadConfig = 0xB5, kInitAuth = 0xB6, kVerifyAuth = 0xB7;
constexpr uint8_t kFuseAddress = 0x80;
constexpr int kSecureCode = 7;  // set 7's write password guards the configuration zone
constexpr int kPage = 8;

bool level(uint8_t levels, int line) { return (levels >> line) & 1; }

// A counter loses its highest remaining attempt bit.
uint8_t spend(uint8_t counter) {
    return counter == 0 ? 0 : static_cast<uint8_t>(counter & ~(0x80u >> std::countl_zero(counter)));
}

// The chip's stream cipher: three shift registers of 5-, 7- and 5-bit cells,
// each clocked with one input cell; the head of each takes a sum of two of
// its cells modulo 31 or 127 (where a wrap to 0 stands as the modulus).
class Cipher {
public:
    void feed(uint8_t v) { clock(v & 0x1F, v >> 3, static_cast<uint8_t>(((v & 0x0F) << 3) + (v >> 5))); }
    uint8_t byte() {
        uint8_t b = 0;
        for (int half = 0; half < 2; ++half) {
            nibble();  // every other nibble is dropped
            b = static_cast<uint8_t>(b << 4 | nibble());
        }
        return b;
    }

private:
    static uint8_t sum(unsigned a, unsigned b, unsigned modulus) {
        unsigned s = a + b;
        if (s > modulus) {
            s %= modulus;
            if (s == 0) s = modulus;
        }
        return static_cast<uint8_t>(s);
    }
    static uint8_t rotate(uint8_t u, int bits) {
        const unsigned mask = (1u << bits) - 1;
        return static_cast<uint8_t>(((u << 1) & mask) | (u >> (bits - 1)));
    }
    template <size_t N>
    static void shift(std::array<uint8_t, N>& r, uint8_t head) {
        for (size_t i = N - 1; i > 0; --i) r[i] = r[i - 1];
        r[0] = head;
    }
    void clock(uint8_t x, uint8_t y, uint8_t z) {
        shift(l_, sum(l_[3], rotate(l_[6], 5), 31));
        l_[3] ^= x;
        shift(m_, sum(m_[5], rotate(m_[6], 7), 127));
        m_[5] ^= z;
        shift(r_, sum(r_[2], r_[4], 31));
        r_[2] ^= y;
    }
    uint8_t nibble() {
        clock(0, 0, 0);
        uint8_t out = 0;
        for (int bit = 0; bit < 4; ++bit) {
            const bool from_right = (m_[0] >> bit) & 1;
            const int v = from_right ? (r_[0] ^ r_[3]) : (l_[0] ^ l_[4]);
            out = static_cast<uint8_t>(out | (((v >> bit) & 1) << bit));
        }
        return out;
    }
    std::array<uint8_t, 7> l_{}, m_{};
    std::array<uint8_t, 5> r_{};
};

}  // namespace

At1608Card::At1608Card() {
    user_.fill(0xFF);
    config_.fill(0xFF);
    const uint8_t answer[4] = {0x2C, 0xAA, 0x55, 0xA1};
    for (int i = 0; i < 4; ++i) config_[i] = answer[i];
    for (int z = 0; z < kZones; ++z) config_[kAccess + 2 * z + 1] = static_cast<uint8_t>(z);  // zone z: set z
    for (int i = 0; i < 8; ++i) config_[kCryptogram + i] = config_[kSeed + i] = 0;
}

At1608Card::At1608Card(const CardImage& image) {
    if (image.type != kTypeName) throw ImageError(0, "image of a '" + image.type + "' card, not " + kTypeName);
    const uint32_t fuses = image.number("fuses");
    if (fuses > kFusesIntact) throw image.error("fuses", "field 'fuses' has three fuse bits (0 to 0x07)");
    const std::vector<uint8_t>& user = image.bytes("user", user_.size());
    const std::vector<uint8_t>& config = image.bytes("config", config_.size());
    for (size_t i = 0; i < user_.size(); ++i) user_[i] = user[i];
    for (size_t i = 0; i < config_.size(); ++i) config_[i] = config[i];
    fuses_ = static_cast<uint8_t>(fuses);
    if (image.field("programming_us") != nullptr) {
        const uint32_t us = image.number("programming_us");
        if (us > kSlowestProgrammingMicros) throw image.error("programming_us", "field 'programming_us' is at most 1000000");
        programming_time_ = VirtualTime{us} * 1000;
    }
}

CardImage At1608Card::to_image() const {
    CardImage image;
    image.type = kTypeName;
    image.set_number("fuses", fuses_);
    if (programming_time_ != kProgrammingTime)
        image.set_field("programming_us", std::to_string(programming_time_ / 1000));
    image.set_block("config", std::vector<uint8_t>(config_.begin(), config_.end()));
    image.set_block("user", std::vector<uint8_t>(user_.begin(), user_.end()));
    return image;
}

void At1608Card::set_password(int p, const std::array<uint8_t, 3>& code) {
    for (int i = 0; i < 3; ++i) config_[counter_address(p) + 1 + i] = code[i];
}

void At1608Card::set_seed(const std::array<uint8_t, 8>& seed) {
    for (int i = 0; i < 8; ++i) config_[kSeed + i] = seed[i];
}

std::array<uint8_t, 8> At1608Card::cryptogram() const {
    std::array<uint8_t, 8> c{};
    for (int i = 0; i < 8; ++i) c[i] = config_[kCryptogram + i];
    return c;
}

std::string At1608Card::dump() const {
    std::string s = format_card_image(to_image());
    s += "zone " + std::to_string(zone_) + "\n";
    for (int p = 0; p < 16; ++p)
        if (granted_[p]) s += "granted " + std::to_string(p) + "\n";
    if (authenticated_) s += "authenticated\n";
    return s;
}

// ---- contacts ----

void At1608Card::power_up(uint8_t levels) {
    clock_ = level(levels, kClock);
    data_reader_ = level(levels, kData);
    reset_ = level(levels, kReset);
    reset_clocked_ = false;
    pull_low_ = false;
    bus_ = Bus::kIdle;
    received_.clear();
    // Power gone: what was presented is forgotten, a write not yet done is lost.
    zone_ = 0;
    granted_.fill(false);
    authenticated_ = auth_ready_ = false;
    work_ = Work::kNone;
}

void At1608Card::on_insert(uint8_t levels, VirtualTime) { power_up(levels); }
void At1608Card::on_remove(VirtualTime now) {
    // A write whose programming time has passed is done, whether or not the
    // lines moved since; one still programming is lost with the power.
    settle(now);
    power_up(0);
}

void At1608Card::settle(VirtualTime now) {
    if (work_ != Work::kNone && now >= work_done_at_) {
        const Work w = work_;
        work_ = Work::kNone;
        finish(w);
    }
}

void At1608Card::on_line_change(int line, bool high, uint8_t, VirtualTime now) {
    settle(now);
    if (line == kReset) {
        reset_ = high;
        if (high) {
            // The chip's reset takes back every password and the authentication.
            granted_.fill(false);
            authenticated_ = auth_ready_ = false;
            bus_ = Bus::kIdle;
            pull_low_ = false;
            received_.clear();
            reset_clocked_ = false;
        } else if (reset_clocked_) {
            bus_ = Bus::kAnswer;
            out_bit_ = 0;
            drive_bit();
        }
        return;
    }
    if (line == kClock) {
        clock_ = high;
        if (reset_) {
            if (high) reset_clocked_ = true;
            return;
        }
        if (high) {
            if (bus_ == Bus::kReceive && !byte_ready_) {
                shift_ = static_cast<uint8_t>(shift_ << 1 | (data_level() ? 1 : 0));
                if (++bits_ == 8) byte_ready_ = true;
            } else if (bus_ == Bus::kReaderAcknowledge) {
                reader_acked_ = !data_level();
            }
            return;
        }
        // Falling edge: the chip changes its output only now.
        switch (bus_) {
            case Bus::kReceive:
                if (!byte_ready_) break;
                byte_ready_ = false;
                bits_ = 0;
                received_.push_back(shift_);
                if (take_byte(shift_)) {
                    bus_ = Bus::kAcknowledge;
                    pull_low_ = true;
                } else {
                    // Not taken: the transaction is void, nothing happens at its stop.
                    received_.clear();
                    bus_ = Bus::kIgnore;
                }
                break;
            case Bus::kAcknowledge:
                pull_low_ = false;
                if (reading_ && received_.size() == 2) begin_send();
                else bus_ = Bus::kReceive;
                break;
            case Bus::kSend:
                if (--out_bit_ < 0) {
                    pull_low_ = false;
                    reader_acked_ = false;
                    bus_ = Bus::kReaderAcknowledge;
                } else {
                    drive_bit();
                }
                break;
            case Bus::kReaderAcknowledge:
                if (reader_acked_) begin_send();
                else bus_ = Bus::kIgnore;
                break;
            case Bus::kAnswer:
                if (++out_bit_ >= 32) {
                    pull_low_ = false;
                    bus_ = Bus::kIdle;
                } else {
                    drive_bit();
                }
                break;
            default: break;
        }
        return;
    }
    if (line == kData) {
        const bool before = data_level();
        data_reader_ = high;
        const bool after = data_level();
        if (!clock_ || reset_ || before == after || bus_ == Bus::kAnswer) return;
        if (!after) start_condition(now);
        else stop_condition(now);
    }
}

CardOutput At1608Card::output(VirtualTime now) {
    settle(now);
    CardOutput out;
    if (pull_low_) out.driven = 1u << kData;  // open drain: a one is the pull-up's
    return out;
}

// ---- the bus ----

void At1608Card::start_condition(VirtualTime) {
    received_.clear();
    pull_low_ = false;
    reading_ = false;
    byte_ready_ = false;
    bits_ = 0;
    shift_ = 0;
    // Busy programming: the chip does not listen.
    bus_ = work_ != Work::kNone ? Bus::kIgnore : Bus::kReceive;
}

void At1608Card::drive_bit() {
    const int bit = bus_ == Bus::kAnswer ? (config_[out_bit_ / 8] >> (out_bit_ % 8)) & 1 : (out_byte_ >> out_bit_) & 1;
    pull_low_ = bit == 0;
}

void At1608Card::begin_send() {
    out_byte_ = next_out();
    out_bit_ = 7;
    bus_ = Bus::kSend;
    drive_bit();
}

uint8_t At1608Card::next_out() {
    const int a = read_address_;
    read_address_ = (read_address_ + 1) & 0xFF;  // the counter wraps within the zone
    if (received_[0] == kReadUser) return user_[zone_ * kZoneBytes + a];
    return read_config(a);
}

uint8_t At1608Card::read_config(int a) const {
    if (a == kFuseAddress) return fuses_;
    if (a > kFuseAddress) return 0xFF;
    if (!(fuses_ & kPersonalisationFuse)) {
        if (a >= kSeed && a < kSeed + 8) return 0xFF;
        if (a >= kPasswordSets && (a & 3) != 0 && !granted_[(a - kPasswordSets) / 8]) return 0xFF;
    }
    return config_[a];
}

bool At1608Card::user_access(bool write) const {
    const uint8_t ar = config_[kAccess + 2 * zone_];
    const int set = config_[kAccess + 2 * zone_ + 1] & 7;
    if (!(ar & 0x20) && !authenticated_) return false;
    if (write) return (ar & 0x08) && ((ar & 0x80) || granted_[set]);
    return (ar & 0x40) || granted_[set] || granted_[8 + set];
}

bool At1608Card::config_writable(int a) const {
    if (a >= kConfigBytes) return false;
    if (fuses_ & kPersonalisationFuse) return granted_[kSecureCode];
    return a >= kPasswordSets && granted_[(a - kPasswordSets) / 8];
}

// Whether the chip takes byte `b`, the last of `received_`.
bool At1608Card::take_byte(uint8_t b) {
    const size_t n = received_.size() - 1;
    if (n == 0) {
        if ((b & 0xF0) != 0xB0) return false;
        if (b == kWriteUser) return user_access(true);
        if (b == kReadUser) return user_access(false);
        return true;
    }
    switch (received_[0]) {
        case kReadUser:
        case kReadConfig:
            read_address_ = b;
            reading_ = true;
            return n == 1;
        case kSetZone: return n == 1;
        case kWriteUser: return true;
        case kWriteConfig: {
            if (n == 1) return true;
            const int a = received_[1];
            if (a >= kConfigBytes) return false;
            const int at = (a & ~(kPage - 1)) | ((a + static_cast<int>(n) - 2) & (kPage - 1));
            return config_writable(at);
        }
        case kVerifyPassword: return n <= 4;
        case kInitAuth:
        case kVerifyAuth: return n <= 8;
        default: return false;
    }
}

void At1608Card::stop_condition(VirtualTime now) {
    const std::vector<uint8_t> bytes = received_;
    received_.clear();
    bus_ = Bus::kIdle;
    pull_low_ = false;
    if (bytes.empty() || work_ != Work::kNone) return;
    auto start = [&](Work w, int address, std::vector<uint8_t> data) {
        work_ = w;
        work_done_at_ = now + programming_time_;
        work_address_ = address;
        work_bytes_ = std::move(data);
    };
    switch (bytes[0]) {
        case kSetZone:
            if (bytes.size() == 2) zone_ = bytes[1] & 7;
            break;
        case kWriteUser:
            if (bytes.size() >= 3)
                start(Work::kWriteUser, zone_ * kZoneBytes + bytes[1], {bytes.begin() + 2, bytes.end()});
            break;
        case kWriteConfig:
            if (bytes.size() == 2 && bytes[1] == kFuseAddress) {
                if (granted_[kSecureCode] && fuses_ != 0) start(Work::kBurnFuse, 0, {});
            } else if (bytes.size() >= 3) {
                start(Work::kWriteConfig, bytes[1], {bytes.begin() + 2, bytes.end()});
            }
            break;
        case kVerifyPassword:
            if (bytes.size() == 5) start(Work::kPassword, bytes[1] & 0x0F, {bytes.begin() + 2, bytes.end()});
            break;
        case kInitAuth:
            if (bytes.size() == 9) {
                Cipher c;
                for (int i = 0; i < 4; ++i) {
                    c.feed(config_[kCryptogram + 2 * i]);
                    c.feed(config_[kCryptogram + 2 * i + 1]);
                    c.feed(bytes[1 + i]);
                }
                for (int i = 0; i < 4; ++i) {
                    c.feed(config_[kSeed + 2 * i]);
                    c.feed(config_[kSeed + 2 * i + 1]);
                    c.feed(bytes[5 + i]);
                }
                for (int i = 0; i < 8; ++i) {
                    next_cryptogram_[i] = c.byte();
                    expected_response_[i] = c.byte();
                }
                auth_ready_ = true;
            }
            break;
        case kVerifyAuth:
            if (bytes.size() == 9) start(Work::kAuth, 0, {bytes.begin() + 1, bytes.end()});
            break;
        default: break;
    }
}

void At1608Card::finish(Work work) {
    switch (work) {
        case Work::kWriteUser: {
            const int zone_base = work_address_ & ~(kZoneBytes - 1);
            const int a = work_address_ & (kZoneBytes - 1);
            const bool program_only = !(config_[kAccess + 2 * (zone_base / kZoneBytes)] & 0x10);
            for (size_t i = 0; i < work_bytes_.size(); ++i) {
                const int at = zone_base + ((a & ~(kPage - 1)) | ((a + static_cast<int>(i)) & (kPage - 1)));
                user_[at] = program_only ? static_cast<uint8_t>(user_[at] & work_bytes_[i]) : work_bytes_[i];
            }
            break;
        }
        case Work::kWriteConfig:
            for (size_t i = 0; i < work_bytes_.size(); ++i) {
                const int at = (work_address_ & ~(kPage - 1)) | ((work_address_ + static_cast<int>(i)) & (kPage - 1));
                config_[at] = work_bytes_[i];
            }
            break;
        case Work::kBurnFuse: fuses_ = static_cast<uint8_t>(fuses_ & (fuses_ - 1)); break;
        case Work::kPassword: {
            const int p = work_address_, ca = counter_address(p);
            granted_[p] = false;
            if (config_[ca] == 0) break;  // no attempts left: not even the right password opens
            bool right = true;
            for (int i = 0; i < 3; ++i) right = right && config_[ca + 1 + i] == work_bytes_[i];
            config_[ca] = right ? 0xFF : spend(config_[ca]);
            granted_[p] = right;
            break;
        }
        case Work::kAuth: {
            authenticated_ = false;
            if (config_[kAuthCounter] == 0) break;
            bool right = auth_ready_;
            for (int i = 0; i < 8 && right; ++i) right = work_bytes_[i] == expected_response_[i];
            if (right) {
                config_[kAuthCounter] = 0xFF;
                for (int i = 0; i < 8; ++i) config_[kCryptogram + i] = next_cryptogram_[i];
                authenticated_ = true;
            } else {
                config_[kAuthCounter] = spend(config_[kAuthCounter]);
            }
            auth_ready_ = false;
            break;
        }
        case Work::kNone: break;
    }
}

}  // namespace tarniv::emu
