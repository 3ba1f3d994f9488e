// SPDX-License-Identifier: MIT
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
// Numbers are decimal (no leading zeros: "010" is refused, never octal) or 0x
// hex. Codes and other byte strings are 0x and exactly two hex digits a byte
// (hex_bytes), never decimal. Comments are kept where they stood when a card
// saves over its image (ImageFile).
//
// Loading is strict: anything else is refused with its line number and the
// reason, and a field or block the card model does not read is refused as
// unknown (make_card). This is the text alone; the files that hold it, their
// locks and their replacement are image_file.h's.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarniv::emu {

// What is wrong with an image, and where: the message reads
// "FILE: line N: reason", each part there when known. The parts stay apart so
// that a caller never has to find them again in the text.
struct ImageError : std::runtime_error {
    ImageError(int line, const std::string& reason, const std::string& file = "");
    // The same error, found in `path` (put in front of a file already named).
    ImageError in_file(const std::string& path) const;

    int line;            // 0 when the problem is not on one line (a missing field, an unreadable file)
    std::string reason;  // without the file and line
    std::string file;    // "" when not read from a file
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
    // A byte string field (a code, a password): 0x and exactly 2 x size hex digits.
    std::vector<uint8_t> hex_bytes(std::string_view name, size_t size) const;
    void set_hex_bytes(const std::string& name, const std::vector<uint8_t>& bytes);

    // The line each field and block stood on (parsed images), for errors.
    int line_of(std::string_view name) const;
    // An ImageError about an entry, on the entry's line: what a card model
    // throws when a value it read does not fit the card.
    ImageError error(std::string_view name, const std::string& reason) const;
    // Refuses (ImageError with its line) the first field or block that no
    // accessor above has looked at: a model does not know it.
    void refuse_unread() const;

    // Comment and blank lines as they stood: before the entry named ("type"
    // for the type line), after a value on its line, inside a block before
    // the byte at an offset, and after the last entry. Copied onto a new
    // image with keep_comments_of.
    std::map<std::string, std::vector<std::string>> comments_before;
    std::map<std::string, std::string> comment_after;
    std::map<std::string, std::map<size_t, std::vector<std::string>>> comments_in_block;
    std::vector<std::string> comments_at_end;
    void keep_comments_of(const CardImage& other);

    std::map<std::string, int, std::less<>> lines;

private:
    mutable std::set<std::string, std::less<>> read_;
};

CardImage parse_card_image(std::istream& in);
std::string format_card_image(const CardImage& image);

}  // namespace tarniv::emu
