// SPDX-License-Identifier: MIT
#include "emu/firmware/firmware.h"

#include <cstring>

namespace tarniv::emu {

namespace {
constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint8_t kMaxSettingRead = 253;  // 255 information bytes less the status

Response one(const Bytes& data, uint16_t status) { return {reply_block(data, status)}; }
}  // namespace

// The card-interface settings as the reader powers up: 52 00 in its
// asynchronous (processor-card) mode, the contact-line controls 00 03 and
// 00 02 at their defaults. Detection of a memory card rewrites all three.
Firmware::Firmware() {
    settings_[0x5200] = {0x06};
    settings_[0x0003] = {0x00};
    settings_[0x0002] = {0x01};
}

Bytes Firmware::setting(uint8_t p1, uint8_t p2) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings_.find(static_cast<uint16_t>(p1 << 8 | p2));
    return it == settings_.end() ? Bytes{} : it->second;
}

void Firmware::set_setting(uint8_t p1, uint8_t p2, const Bytes& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_[static_cast<uint16_t>(p1 << 8 | p2)] = value;
}

Response Firmware::respond(const Bytes& command) { return execute(command); }

Response Firmware::execute(const Bytes& command) {
    if (command.size() < 4) return one({}, kSwWrongLength);
    const uint8_t cla = command[0], ins = command[1];
    if (cla == 0x80 && ins == 0x19) {
        const char* text = kIdentification;
        return one(Bytes(text, text + std::strlen(text)), kSwOk);
    }
    if (cla == 0x80 && ins == 0x17) return read_or_write_setting(command);
    if (cla == 0x80 && ins == 0xFF) return {microprogram_.run(command)};
    // Any other command, of class 80 too, is the card's: the reader passes on
    // what it does not know itself (a card's proprietary commands).
    return card_command(command);
}

// 80 17 P1 P2 n reads n bytes of the setting; with n data bytes following it writes them.
Response Firmware::read_or_write_setting(const Bytes& command) {
    if (command.size() < 5) return one({}, kSwWrongLength);
    // A read answers its n bytes and the two status bytes in one block, whose
    // length is one byte: more than 253 cannot be sent.
    if (command.size() == 5 && command[4] > kMaxSettingRead) return one({}, kSwWrongLength);
    if (auto served = slot_setting(command)) return *served;
    const uint8_t p1 = command[2], p2 = command[3], n = command[4];
    if (command.size() == 5) {
        Bytes value = setting(p1, p2);
        value.resize(n, 0x00);
        return one(value, kSwOk);
    }
    if (command.size() != 5u + n) return one({}, kSwWrongLength);
    set_setting(p1, p2, Bytes(command.begin() + 5, command.end()));
    return one({}, kSwOk);
}

}  // namespace tarniv::emu
