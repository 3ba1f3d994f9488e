#include "emu/cards/processor_card.h"

#include <algorithm>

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

}  // namespace

ProcessorCard::ProcessorCard(Bytes atr, size_t file_size)
    : atr_(std::move(atr)), file_(std::min(file_size, kMaxFileSize), 0x00) {}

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
