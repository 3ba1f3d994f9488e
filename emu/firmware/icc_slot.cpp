// SPDX-License-Identifier: MIT
// The reader's processor-card slot: card reset, the presence setting, and the
// T=0 buffers that let a card command or reply be longer than one exchange.
//
// One exchange carries at most 255 information bytes each way. A card answer
// (data and SW1 SW2) that is longer goes out as its first 255 bytes; the rest
// is held, its count readable at setting 48 00 and the bytes at D9 80. A
// command longer than 255 bytes arrives as its tail, written to setting FE 70,
// followed by its first 255 bytes as an ordinary command.
#include <algorithm>

#include "emu/firmware/firmware.h"

namespace tarniv::emu {

namespace {

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwNotEnoughMemory = 0x6A84;  // more tail than the buffer holds
constexpr uint16_t kSwReadOnly = 0x6A86;         // the slot's own settings are not written

constexpr size_t kExchangeBytes = 255;
constexpr size_t kTailCapacity = 250;

constexpr uint8_t kResetCla = 0x00;
constexpr uint8_t kResetIns = 0x12;

constexpr uint16_t location(uint8_t p1, uint8_t p2) { return static_cast<uint16_t>(p1 << 8 | p2); }
constexpr uint16_t kPresence = location(0x01, 0x01);
constexpr uint16_t kHeldCount = location(0x48, 0x00);
constexpr uint16_t kHeldBytes = location(0xD9, 0x80);
constexpr uint16_t kCommandTail = location(0xFE, 0x70);

Response one(const Bytes& data, uint16_t status) { return {reply_block(data, status)}; }

Bytes sized(Bytes value, size_t n) {
    value.resize(n, 0x00);
    return value;
}

}  // namespace

void Firmware::insert_card(std::shared_ptr<ProcessorCard> card) {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    card_ = std::move(card);
    held_.clear();
    command_tail_.clear();
}

void Firmware::remove_card() {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    card_.reset();
    held_.clear();
    command_tail_.clear();
}

void Firmware::insert_contact_card(std::shared_ptr<ContactCard> card) {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    microprogram_.insert(card.get());
    contact_card_ = std::move(card);
}

void Firmware::remove_contact_card() {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    microprogram_.remove();
    contact_card_.reset();
}

bool Firmware::card_inserted() const {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    return card_ != nullptr;
}

// Settings the slot serves itself; the rest are the plain store's.
std::optional<Response> Firmware::slot_setting(const Bytes& command) {
    const uint16_t at = location(command[2], command[3]);
    const uint8_t n = command[4];
    const bool read = command.size() == 5;
    if (at != kPresence && at != kHeldCount && at != kHeldBytes && at != kCommandTail) return std::nullopt;
    if (!read && command.size() != 5u + n) return one({}, kSwWrongLength);

    std::lock_guard<std::mutex> lock(slot_mutex_);
    switch (at) {
        case kPresence:
            if (!read) return one({}, kSwReadOnly);
            // A card in the slot, of either kind: a processor card or a chip on the contacts.
            return one(sized({}, n), card_ != nullptr || microprogram_.card_inserted() ? kSwOk : kSwNoCard);
        case kHeldCount:
            if (!read) return one({}, kSwReadOnly);
            return one(sized({static_cast<uint8_t>(held_.size())}, n), kSwOk);
        case kHeldBytes: {
            if (!read) return one({}, kSwReadOnly);
            // Delivered bytes leave the buffer.
            const size_t take = std::min<size_t>(n, held_.size());
            Bytes out(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(take));
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(take));
            return one(sized(std::move(out), n), kSwOk);
        }
        default:  // command tail
            if (read) return one(sized(command_tail_, n), kSwOk);
            if (n > kTailCapacity) return one({}, kSwNotEnoughMemory);
            command_tail_.assign(command.begin() + 5, command.end());
            return one({}, kSwOk);
    }
}

// Everything that is not one of the reader's own 80 commands: the card reset
// 00 12, and card commands passed to the inserted card.
Response Firmware::card_command(const Bytes& command) {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    if (command[0] == kResetCla && command[1] == kResetIns) {
        held_.clear();
        command_tail_.clear();
        if (card_ == nullptr) return one({}, kSwNoCard);
        return one(card_->reset(), kSwOk);
    }
    if (card_ == nullptr) return one({}, kSwNoCard);

    // A stored tail belongs to the full-length command that follows it; any
    // other command drops it.
    Bytes apdu = command;
    if (!command_tail_.empty() && command.size() == kExchangeBytes)
        apdu.insert(apdu.end(), command_tail_.begin(), command_tail_.end());
    command_tail_.clear();

    Bytes answer = card_->process(apdu);
    if (answer.size() <= kExchangeBytes) {
        held_.clear();
        return {Block{answer}};
    }
    held_.assign(answer.begin() + kExchangeBytes, answer.end());
    answer.resize(kExchangeBytes);
    return {Block{answer}};
}

}  // namespace tarniv::emu
