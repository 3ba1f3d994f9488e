// SPDX-License-Identifier: MIT
// An AT88SC1608 kind secure memory card on the contacts: eight user zones of
// 256 bytes, a 128-byte configuration zone, sixteen passwords with attempt
// counters, three fuses, and the card's side of the mutual authentication.
//
// What the chip does, as its contacts show it (clock line 0, data line 2 as
// an open-drain two-wire bus, reset line 3):
// - Reset high with a clock pulse, then reset low: the answer to reset, the
//   first four configuration bytes (2C AA ...), each byte least significant
//   bit first; the first bit is on the line at once, each falling clock edge
//   brings the next.
// - Start condition (data falls while the clock is high), then bytes of eight
//   bits taken on rising clock edges, most significant bit first; after the
//   eighth falling edge the chip pulls the data line low for the acknowledge
//   clock when it takes the byte. A stop condition (data rises while the
//   clock is high) ends the transaction and starts whatever it asked for.
//   The data line is wired-AND: while the chip pulls it low it sees no change
//   the reader makes on it.
// - Commands (first byte): B0 write user zone, B1 read user zone, B2 set user
//   zone, B3 verify password, B4 write configuration zone, B5 read
//   configuration zone, B6 initialise authentication, B7 verify
//   authentication. Reads send bytes from the address on, most significant
//   bit first, while the reader acknowledges each; the address counter wraps
//   within the zone. Writes take up to 8 bytes of one page (an address past
//   the page's end wraps to its start) and program them after the stop; the
//   chip then answers nothing for its programming time. B4 at address 0x80
//   without data burns the next fuse.
// - Passwords: set i (0 to 7) is 8 bytes at 0x40 + 8i: the write password's
//   attempt counter and its three bytes, then the read password's counter and
//   bytes; password number i is set i's write password, 8 + i its read
//   password. A wrong password clears the highest one bit of its counter and
//   withdraws what it opened; the right one sets the counter to FF and opens
//   what the configuration gives it until power goes. A counter of 0 takes no
//   password at all.
// - Access of user zone z: its access byte at 0x10 + 2z and its password byte
//   at 0x11 + 2z (bits 2..0: the password set). Access bits, active at 0:
//   bit 7 writes need the set's write password, bit 6 reads need the set's
//   read or write password, bit 5 any access needs authentication, bit 4
//   program only (writes can only clear bits), bit 3 no writes at all. A
//   refused read or write is not acknowledged at its command byte.
// - Configuration zone: 0x20 the authentication attempt counter, 0x28..0x2F
//   the cryptogram, 0x30..0x37 the secret seed. While the personalisation
//   fuse (the last, bit 2) is intact, the whole zone may be written once the
//   secure code (password 7) has been presented; afterwards 0x00..0x3F is
//   fixed, a password set may be written only with its own write password
//   presented, and the seed and the password bytes read as FF.
// - Fuses: the byte at configuration address 0x80, a one bit per fuse still
//   intact; they burn one at a time from bit 0 up, each only with the secure
//   code presented.
// - Authentication: B6 with the host's 8 random bytes makes the chip compute,
//   from its cryptogram and seed, the response it expects and its next
//   cryptogram; B7 with the host's response then stores the new cryptogram and
//   fills the attempt counter when the response is right, and clears its
//   highest one bit when it is not (a counter of 0 refuses every response).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class At1608Card : public ContactCard {
public:
    static constexpr const char* kTypeName = "at1608";
    static constexpr int kZoneBytes = 256;
    static constexpr int kZones = 8;
    static constexpr int kConfigBytes = 128;
    static constexpr uint8_t kFusesIntact = 0x07;
    static constexpr int kAuthCounter = 0x20, kCryptogram = 0x28, kSeed = 0x30, kAccess = 0x10, kPasswordSets = 0x40;
    static constexpr uint8_t kPersonalisationFuse = 0x04;
    // Time from the stop condition until a write, a burn or a counter update
    // is done: 5 ms, within the reader's long waits; an image may make the
    // chip slower ("programming_us").
    static constexpr VirtualTime kProgrammingTime = 5'000'000;
    static constexpr uint32_t kSlowestProgrammingMicros = 1'000'000;

    // A card as it leaves the factory: answer to reset 2C AA 55 A1, user
    // memory erased (FF), free access, every password FF FF FF with all eight
    // attempts, fuses intact, cryptogram and seed 0.
    At1608Card();
    // From an image of type "at1608"; throws ImageError when it does not fit.
    explicit At1608Card(const CardImage& image);
    CardImage to_image() const;

    // ---- the chip's contents, for tests ----
    uint8_t user(int address) const { return user_[address]; }
    void set_user(int address, uint8_t v) { user_[address] = v; }
    uint8_t config(int address) const { return config_[address]; }
    void set_config(int address, uint8_t v) { config_[address] = v; }
    uint8_t fuses() const { return fuses_; }
    void set_fuses(uint8_t f) { fuses_ = f; }
    void set_programming_time(VirtualTime t) { programming_time_ = t; }
    int current_zone() const { return zone_; }
    // Password p's three bytes and its counter.
    void set_password(int p, const std::array<uint8_t, 3>& code);
    uint8_t password_counter(int p) const { return config_[counter_address(p)]; }
    void set_password_counter(int p, uint8_t c) { config_[counter_address(p)] = c; }
    void set_seed(const std::array<uint8_t, 8>& seed);
    std::array<uint8_t, 8> cryptogram() const;
    bool granted(int p) const { return granted_[p]; }
    bool authenticated() const { return authenticated_; }
    // Everything the card keeps, as text, and what is open in this session.
    std::string dump() const;

    static int counter_address(int p) { return p < 8 ? 0x40 + 8 * p : 0x44 + 8 * (p - 8); }

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    enum class Bus { kIdle, kReceive, kAcknowledge, kIgnore, kSend, kReaderAcknowledge, kAnswer };
    enum class Work { kNone, kWriteUser, kWriteConfig, kBurnFuse, kPassword, kAuth };

    void power_up(uint8_t levels);
    void settle(VirtualTime now);
    bool data_level() const { return data_reader_ && !pull_low_; }
    void start_condition(VirtualTime now);
    void stop_condition(VirtualTime now);
    bool take_byte(uint8_t b);
    void begin_send();
    void drive_bit();
    uint8_t next_out();
    uint8_t read_config(int address) const;
    bool user_access(bool write) const;
    bool config_writable(int address) const;
    void finish(Work work);

    std::array<uint8_t, kZoneBytes * kZones> user_{};
    std::array<uint8_t, kConfigBytes> config_{};
    uint8_t fuses_ = kFusesIntact;
    VirtualTime programming_time_ = kProgrammingTime;

    // Session state (lost with power).
    int zone_ = 0;
    std::array<bool, 16> granted_{};
    bool authenticated_ = false;
    bool auth_ready_ = false;
    std::array<uint8_t, 8> next_cryptogram_{}, expected_response_{};

    // Work started by a stop condition, done at `work_done_at_`.
    Work work_ = Work::kNone;
    VirtualTime work_done_at_ = 0;
    int work_address_ = 0;
    std::vector<uint8_t> work_bytes_;

    // The bus.
    bool clock_ = false, data_reader_ = true, reset_ = false, reset_clocked_ = false;
    bool pull_low_ = false;
    Bus bus_ = Bus::kIdle;
    uint8_t shift_ = 0;
    int bits_ = 0;
    bool byte_ready_ = false;
    bool reader_acked_ = false;
    std::vector<uint8_t> received_;  // the bytes of this transaction
    bool reading_ = false;           // the transaction reads: send after the address
    int read_address_ = 0;
    uint8_t out_byte_ = 0;
    int out_bit_ = 0;  // 7 .. 0 for data bytes; 0 .. 31 for the answer to reset
};

}  // namespace tarniv::emu
