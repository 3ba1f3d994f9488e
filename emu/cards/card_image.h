// Card images: the readable text form in which a virtual card's contents are
// kept between runs. One format for every card model:
//
//   # comments and blank lines are ignored
//   type sle4442                  the card model (first line that is not a comment)
//   counter 0x07                  a field: a name and one value token
//   memory                        a block: its name alone on a line, then
//   0000: A2 13 10 91 FF FF ...   hex lines "ADDR: bytes" (up to 16 bytes a line,
//   0010: ...                     addresses consecutive from 0000)
//   end                           and "end"
//
// Loading is strict: anything else is refused with its line number and the
// reason. Saving writes beside the file and renames, so an image on disk is
// always either the old one or the new one, never half written.
#pragma once

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarniv::emu {

struct ImageError : std::runtime_error {
    ImageError(int line, const std::string& reason)
        : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + reason : reason), line(line) {}
    int line;  // 0 when the problem is not on one line (a missing field, an unreadable file)
};

class CardImage {
public:
    std::string type;
    std::vector<std::pair<std::string, std::string>> fields;         // in file order
    std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks;  // in file order

    const std::string* field(std::string_view name) const;
    const std::vector<uint8_t>* block(std::string_view name) const;
    void set_field(const std::string& name, const std::string& value);
    void set_block(const std::string& name, const std::vector<uint8_t>& bytes);

    // Typed access for card models; a missing or malformed entry is an ImageError.
    uint32_t number(std::string_view name) const;                       // decimal or 0x hex
    const std::vector<uint8_t>& bytes(std::string_view name, size_t size) const;  // exactly size bytes
    void set_number(const std::string& name, uint32_t value, int hex_digits = 2);
};

CardImage parse_card_image(std::istream& in);
std::string format_card_image(const CardImage& image);
CardImage load_card_image(const std::string& path);
// Atomic: write PATH.tmp, flush it to disk, rename over PATH.
void save_card_image(const std::string& path, const CardImage& image);

}  // namespace tarniv::emu
