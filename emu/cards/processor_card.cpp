// SPDX-License-Identifier: MIT
#include "emu/cards/processor_card.h"

#include <algorithm>
#include <string>

namespace tarniv::emu {

namespace {

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwEndOfFile = 0x6282;       // fewer bytes than Le: end of file reached
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwFileNotFound = 0x6A82;     // no file with that short identifier
constexpr uint16_t kSwWrongOffset = 0x6B00;      // offset outside the file
constexpr uint16_t kSwInsNotSupported = 0x6D00;
constexpr uint16_t kSwClaNotSupported = 0x6E00;

constexpr uint8_t kInsReadBinary = 0xB0;
constexpr uint8_t kInsWriteBinary = 0xD0;

ProcessorCard::Bytes status_only(uint16_t sw) {
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

void append_status(ProcessorCard::Bytes& out, uint16_t sw) {
    out.push_back(static_cast<uint8_t>(sw >> 8));
    out.push_back(static_cast<uint8_t>(sw));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

ProcessorCard::ProcessorCard(Bytes atr, size_t file_size)
    : atr_(std::move(atr)), file_(std::min(file_size, kMaxFileSize), 0x00) {}

ProcessorCard::ProcessorCard(const CardImage& image) {
    if (image.type != kTypeName) throw ImageError(0, "image of a '" + image.type + "' card, not " + kTypeName);
    const std::string* atr = image.field("atr");
    if (atr == nullptr) throw ImageError(0, "missing field 'atr'");
    if (atr->empty() || atr->size() % 2 != 0 || atr->size() > 66)
        throw image.error("atr", "field 'atr' is 1 to 33 bytes of hex digits");
    for (size_t i = 0; i < atr->size(); i += 2) {
        const int hi = hex_digit((*atr)[i]), lo = hex_digit((*atr)[i + 1]);
        if (hi < 0 || lo < 0) throw image.error("atr", "field 'atr' is 1 to 33 bytes of hex digits");
        atr_.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    const std::vector<uint8_t>* file = image.block("file");
    if (file == nullptr) throw ImageError(0, "missing block 'file'");
    if (file->empty() || file->size() > kMaxFileSize)
        throw image.error("file", "block 'file' holds 1 to " + std::to_string(kMaxFileSize) + " bytes");
    file_ = *file;
}

CardImage ProcessorCard::to_image() const {
    std::lock_guard<std::mutex> lock(mutex_);
    CardImage image;
    image.type = kTypeName;
    std::string atr;
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint8_t b : atr_) {
        atr += kDigits[b >> 4];
        atr += kDigits[b & 0x0F];
    }
    image.set_field("atr", atr);
    image.set_block("file", file_);
    return image;
}

ProcessorCard::Bytes ProcessorCard::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    return atr_;
}

ProcessorCard::Bytes ProcessorCard::file() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_;
}

void ProcessorCard::set_file(const Bytes& contents) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = contents;
    if (file_.size() > kMaxFileSize) file_.resize(kMaxFileSize);
}

ProcessorCard::Bytes ProcessorCard::last_command() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_command_;
}

void ProcessorCard::shorten_next_read(size_t missing) {
    std::lock_guard<std::mutex> lock(mutex_);
    short_by_ = missing;
}

ProcessorCard::Bytes ProcessorCard::process(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_command_ = apdu;
    if (apdu.size() < 4) return status_only(kSwWrongLength);
    if (apdu[0] != 0x00) return status_only(kSwClaNotSupported);
    switch (apdu[1]) {
        case kInsReadBinary: return read_binary(apdu);
        case kInsWriteBinary: return write_binary(apdu);
        default: return status_only(kSwInsNotSupported);
    }
}

// 00 B0 P1 P2 Le. P1 bit 8 set names a file by short identifier; this card has
// none. Otherwise P1 P2 is the offset (15 bits) and Le 0 means 256.
ProcessorCard::Bytes ProcessorCard::read_binary(const Bytes& apdu) {
    if (apdu.size() != 5) return status_only(kSwWrongLength);
    if (apdu[2] & 0x80) return status_only(kSwFileNotFound);
    const size_t offset = static_cast<size_t>(apdu[2]) << 8 | apdu[3];
    const size_t le = apdu[4] == 0 ? 256 : apdu[4];
    if (offset >= file_.size()) return status_only(kSwWrongOffset);
    size_t count = std::min(le, file_.size() - offset);
    const uint16_t sw = count < le ? kSwEndOfFile : kSwOk;
    if (short_by_ > 0) {
        count -= std::min(short_by_, count);
        short_by_ = 0;
    }
    Bytes out(file_.begin() + static_cast<std::ptrdiff_t>(offset),
              file_.begin() + static_cast<std::ptrdiff_t>(offset + count));
    append_status(out, sw);
    return out;
}

// 00 D0 P1 P2 Lc data, or with extended length 00 D0 P1 P2 00 Lc1 Lc2 data.
// The data replace the file's bytes from the offset on; nothing is written
// when they do not fit.
ProcessorCard::Bytes ProcessorCard::write_binary(const Bytes& apdu) {
    if (apdu.size() < 6) return status_only(kSwWrongLength);
    if (apdu[2] & 0x80) return status_only(kSwFileNotFound);
    size_t lc = apdu[4], start = 5;
    if (lc == 0) {
        if (apdu.size() < 8) return status_only(kSwWrongLength);
        lc = static_cast<size_t>(apdu[5]) << 8 | apdu[6];
        start = 7;
    }
    if (lc == 0 || apdu.size() != start + lc) return status_only(kSwWrongLength);
    const size_t offset = static_cast<size_t>(apdu[2]) << 8 | apdu[3];
    if (offset >= file_.size() || lc > file_.size() - offset) return status_only(kSwWrongOffset);
    std::copy(apdu.begin() + static_cast<std::ptrdiff_t>(start), apdu.end(),
              file_.begin() + static_cast<std::ptrdiff_t>(offset));
    return status_only(kSwOk);
}

}  // namespace tarniv::emu
