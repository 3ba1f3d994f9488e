// SPDX-License-Identifier: MIT
// A processor card in the virtual reader: answers to reset and executes
// ISO/IEC 7816-4 commands against one transparent elementary file, as the
// card's own operating system would. The reader hands it whole command APDUs
// (after the T=0 transport) and takes back data followed by SW1 SW2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "emu/cards/card_image.h"

namespace tarniv::emu {

class ProcessorCard {
public:
    using Bytes = std::vector<uint8_t>;

    // A T=0 card with no interface bytes and four historical bytes.
    static Bytes default_atr() { return {0x3B, 0x04, 0x54, 0x4E, 0x56, 0x31}; }
    // The largest file the offset of READ BINARY can address without a short file identifier.
    static constexpr size_t kMaxFileSize = 0x8000;

    static constexpr const char* kTypeName = "processor";

    explicit ProcessorCard(Bytes atr = default_atr(), size_t file_size = 0x4000);
    // From an image of type "processor" (field `atr` as hex digits, block
    // `file` of 1 to 32768 bytes); throws ImageError when it does not fit.
    explicit ProcessorCard(const CardImage& image);
    CardImage to_image() const;

    // Cold reset: the card's answer to reset.
    Bytes reset();

    // One command APDU; the answer is the response data followed by SW1 SW2
    // (at most 256 data bytes).
    Bytes process(const Bytes& apdu);

    // The transparent file, for tests to preset or inspect.
    Bytes file() const;
    void set_file(const Bytes& contents);

    // The last command APDU the card received, exactly as it arrived.
    Bytes last_command() const;

    // Fault: the next READ BINARY that would bring data brings `missing`
    // bytes fewer, and still says 90 00 (a faulty card or a broken contact).
    void shorten_next_read(size_t missing);

private:
    Bytes read_binary(const Bytes& apdu);
    Bytes write_binary(const Bytes& apdu);

    mutable std::mutex mutex_;
    Bytes atr_;
    Bytes file_;
    Bytes last_command_;
    size_t short_by_ = 0;
};

}  // namespace tarniv::emu
