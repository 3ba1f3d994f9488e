// SPDX-License-Identifier: MIT
#include "emu/cards/card_image.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace tarniv::emu {

namespace {

bool is_name(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decimal without leading zeros, or 0x and 1 to 8 hex digits. A leading 0 is
// refused rather than read as octal: "010" would otherwise be eight.
bool parse_number(const std::string& s, uint32_t* out) {
    if (s.empty()) return false;
    uint64_t v = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (s.size() > 10) return false;
        for (size_t i = 2; i < s.size(); ++i) {
            const int d = hex_value(s[i]);
            if (d < 0) return false;
            v = v << 4 | static_cast<uint64_t>(d);
        }
    } else {
        if (s.size() > 1 && s[0] == '0') return false;
        if (s.size() > 10) return false;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// A block line in the form images are written in, "ADDR: XX XX ..." (1 to 16
// bytes, the address the one expected), appended to `out` without splitting
// the line into words: a DataFlash image has 33,792 such lines. Anything else
// (other spacing, a comment, a fault) is left to the general parser and its
// messages; what this accepts, that accepts the same way.
bool parse_plain_block_line(const std::string& line, size_t expected, std::vector<uint8_t>* out) {
    size_t i = 0, n = line.size();
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
    uint64_t address = 0;
    while (i < n && i < 12 && hex_value(line[i]) >= 0) address = address << 4 | static_cast<unsigned>(hex_value(line[i++]));
    if (i == 0 || i >= n || line[i] != ':' || address != expected) return false;
    ++i;
    int count = 0;
    uint8_t bytes[16];
    while (i < n) {
        if (line[i] != ' ' || count == 16 || n - i < 3) return false;
        const int hi = hex_value(line[i + 1]), lo = hex_value(line[i + 2]);
        if (hi < 0 || lo < 0 || (n - i > 3 && line[i + 3] != ' ')) return false;
        bytes[count++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 3;
    }
    if (count == 0) return false;
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

std::string image_error_text(int line, const std::string& reason, const std::string& file) {
    return (file.empty() ? "" : file + ": ") + (line > 0 ? "line " + std::to_string(line) + ": " : "") + reason;
}

}  // namespace

ImageError::ImageError(int line, const std::string& reason, const std::string& file)
    : std::runtime_error(image_error_text(line, reason, file)), line(line), reason(reason), file(file) {}

ImageError ImageError::in_file(const std::string& path) const {
    return ImageError(line, reason, file.empty() ? path : path + ": " + file);
}

const std::string* CardImage::field(std::string_view name) const {
    for (const auto& f : fields)
        if (f.first == name) {
            read_.insert(f.first);
            return &f.second;
        }
    return nullptr;
}

const std::vector<uint8_t>* CardImage::block(std::string_view name) const {
    for (const auto& b : blocks)
        if (b.first == name) {
            read_.insert(b.first);
            return &b.second;
        }
    return nullptr;
}

void CardImage::set_field(const std::string& name, const std::string& value) {
    for (auto& f : fields)
        if (f.first == name) {
            f.second = value;
            return;
        }
    fields.emplace_back(name, value);
}

void CardImage::set_block(const std::string& name, const std::vector<uint8_t>& bytes) {
    for (auto& b : blocks)
        if (b.first == name) {
            b.second = bytes;
            return;
        }
    blocks.emplace_back(name, bytes);
}

int CardImage::line_of(std::string_view name) const {
    const auto it = lines.find(name);
    return it == lines.end() ? 0 : it->second;
}

ImageError CardImage::error(std::string_view name, const std::string& reason) const {
    return ImageError(line_of(name), reason);
}

uint32_t CardImage::number(std::string_view name) const {
    const std::string* v = field(name);
    if (v == nullptr) throw ImageError(0, "missing field '" + std::string(name) + "'");
    uint32_t out;
    if (!parse_number(*v, &out))
        throw error(name, "field '" + std::string(name) + "' is not a number (decimal without leading zeros, or 0x hex)");
    return out;
}

std::vector<uint8_t> CardImage::hex_bytes(std::string_view name, size_t size) const {
    const std::string* v = field(name);
    if (v == nullptr) throw ImageError(0, "missing field '" + std::string(name) + "'");
    const std::string want = "field '" + std::string(name) + "' is 0x and " + std::to_string(2 * size) + " hex digits";
    if (v->size() != 2 + 2 * size || (*v)[0] != '0' || ((*v)[1] != 'x' && (*v)[1] != 'X')) throw error(name, want);
    std::vector<uint8_t> out;
    for (size_t i = 2; i < v->size(); i += 2) {
        const int hi = hex_value((*v)[i]), lo = hex_value((*v)[i + 1]);
        if (hi < 0 || lo < 0) throw error(name, want);
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

void CardImage::set_hex_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string text = "0x";
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    set_field(name, text);
}

const std::vector<uint8_t>& CardImage::bytes(std::string_view name, size_t size) const {
    const std::vector<uint8_t>* b = block(name);
    if (b == nullptr) throw ImageError(0, "missing block '" + std::string(name) + "'");
    if (b->size() != size)
        throw error(name, "block '" + std::string(name) + "' holds " + std::to_string(b->size()) +
                              " bytes, the card has " + std::to_string(size));
    return *b;
}

void CardImage::set_number(const std::string& name, uint32_t value, int hex_digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", hex_digits, value);
    set_field(name, text);
}

void CardImage::refuse_unread() const {
    // In file order, so the first unknown entry is the one named.
    std::vector<std::pair<int, std::string>> unread;
    for (const auto& f : fields)
        if (!read_.count(f.first)) unread.emplace_back(line_of(f.first), "unknown field '" + f.first + "'");
    for (const auto& b : blocks)
        if (!read_.count(b.first)) unread.emplace_back(line_of(b.first), "unknown block '" + b.first + "'");
    if (unread.empty()) return;
    auto first = unread.begin();
    for (auto it = unread.begin(); it != unread.end(); ++it)
        if (it->first < first->first) first = it;
    throw ImageError(first->first, first->second + " for a " + type + " card");
}

void CardImage::keep_comments_of(const CardImage& other) {
    comments_before = other.comments_before;
    comment_after = other.comment_after;
    comments_in_block = other.comments_in_block;
    comments_at_end = other.comments_at_end;
}

CardImage parse_card_image(std::istream& in) {
    CardImage image;
    std::string line;
    int number = 0;
    std::vector<uint8_t>* open_block = nullptr;
    std::string open_name;
    int block_start = 0;
    int last_line = 0;             // the block's last data line and its bytes
    size_t last_line_bytes = 0;
    std::vector<std::string> pending;  // comment and blank lines not yet placed
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (open_block != nullptr) {
            const size_t at = open_block->size();
            if (parse_plain_block_line(line, at, open_block)) {
                last_line = number;
                last_line_bytes = open_block->size() - at;
                if (!pending.empty()) {
                    auto& here = image.comments_in_block[open_name][at];
                    here.insert(here.end(), pending.begin(), pending.end());
                    pending.clear();
                }
                continue;
            }
        }
        std::string comment;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            comment = line.substr(hash);
            line.erase(hash);
        }
        std::vector<std::string> t = tokens(line);
        if (t.empty()) {
            pending.push_back(comment);
            continue;
        }

        if (open_block != nullptr) {
            if (t.size() == 1 && t[0] == "end") {
                if (!comment.empty()) pending.push_back(comment);
                if (!pending.empty()) {
                    auto& here = image.comments_in_block[open_name][open_block->size()];
                    here.insert(here.end(), pending.begin(), pending.end());
                    pending.clear();
                }
                open_block = nullptr;
                last_line_bytes = 0;
                continue;
            }
            const std::string& addr = t[0];
            if (addr.size() < 2 || addr.back() != ':') throw ImageError(number, "expected 'ADDR: bytes' or 'end'");
            uint32_t a;
            if (!parse_number("0x" + addr.substr(0, addr.size() - 1), &a))
                throw ImageError(number, "bad address '" + addr + "'");
            if (a != open_block->size()) {
                // A line short of its 16 bytes is the fault, not the next line's address.
                if (last_line_bytes > 0 && last_line_bytes < 16 && a == (open_block->size() - last_line_bytes) + 16)
                    throw ImageError(last_line, "the line holds " + std::to_string(last_line_bytes) +
                                                    " bytes where the next line's address " +
                                                    addr.substr(0, addr.size() - 1) + " wants 16");
                throw ImageError(number, "address " + addr.substr(0, addr.size() - 1) + " does not follow the previous line");
            }
            if (t.size() < 2 || t.size() > 17) throw ImageError(number, "a line holds 1 to 16 bytes");
            if (!comment.empty()) pending.push_back(comment);
            if (!pending.empty()) {
                auto& here = image.comments_in_block[open_name][open_block->size()];
                here.insert(here.end(), pending.begin(), pending.end());
                pending.clear();
            }
            for (size_t i = 1; i < t.size(); ++i) {
                if (t[i].size() != 2 || hex_value(t[i][0]) < 0 || hex_value(t[i][1]) < 0)
                    throw ImageError(number, "bad byte '" + t[i] + "'");
                open_block->push_back(static_cast<uint8_t>(hex_value(t[i][0]) << 4 | hex_value(t[i][1])));
            }
            last_line = number;
            last_line_bytes = t.size() - 1;
            continue;
        }

        if (image.type.empty()) {
            if (t.size() != 2 || t[0] != "type" || !is_name(t[1]))
                throw ImageError(number, "an image starts with 'type MODEL'");
            image.type = t[1];
            image.comments_before["type"] = pending;
            pending.clear();
            if (!comment.empty()) image.comment_after["type"] = comment;
            continue;
        }
        if (!is_name(t[0])) throw ImageError(number, "bad name '" + t[0] + "'");
        if (t[0] == "type" || t[0] == "end") throw ImageError(number, "unexpected '" + t[0] + "'");
        if (image.lines.count(t[0])) throw ImageError(number, "'" + t[0] + "' appears twice");
        if (t.size() > 2) throw ImageError(number, "a field has one value");
        image.lines[t[0]] = number;
        if (!pending.empty()) image.comments_before[t[0]] = pending;
        pending.clear();
        if (!comment.empty()) image.comment_after[t[0]] = comment;
        if (t.size() == 1) {
            image.blocks.emplace_back(t[0], std::vector<uint8_t>{});
            open_block = &image.blocks.back().second;
            open_name = t[0];
            block_start = number;
        } else {
            image.fields.emplace_back(t[0], t[1]);
        }
    }
    if (open_block != nullptr) throw ImageError(block_start, "block without 'end'");
    if (image.type.empty()) throw ImageError(0, "empty image: no 'type' line");
    image.comments_at_end = pending;
    return image;
}

std::string format_card_image(const CardImage& image) {
    std::string out;
    auto lines = [&](const std::vector<std::string>& comments) {
        for (const std::string& c : comments) out += c + "\n";
    };
    auto after = [&](const std::string& name) {
        const auto it = image.comment_after.find(name);
        return it == image.comment_after.end() ? std::string() : "  " + it->second;
    };
    const auto header = image.comments_before.find("type");
    if (header == image.comments_before.end()) out += "# tarniv card image\n";
    else lines(header->second);
    out += "type " + image.type + after("type") + "\n";
    auto before = [&](const std::string& name) {
        const auto it = image.comments_before.find(name);
        if (it != image.comments_before.end()) lines(it->second);
    };
    for (const auto& [name, value] : image.fields) {
        before(name);
        out += name + " " + value + after(name) + "\n";
    }
    for (const auto& [name, bytes] : image.blocks) {
        before(name);
        out += name + after(name) + "\n";
        const auto inside = image.comments_in_block.find(name);
        std::map<size_t, std::vector<std::string>> notes;
        if (inside != image.comments_in_block.end()) notes = inside->second;
        auto notes_up_to = [&](size_t offset) {
            while (!notes.empty() && notes.begin()->first <= offset) {
                lines(notes.begin()->second);
                notes.erase(notes.begin());
            }
        };
        char text[24];
        static constexpr char kDigits[] = "0123456789ABCDEF";
        out.reserve(out.size() + bytes.size() * 3 + bytes.size() / 16 * 8 + 16);
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i % 16 == 0) {
                notes_up_to(i);
                std::snprintf(text, sizeof text, "%04zX:", i);
                out += text;
            }
            const char byte_text[3] = {' ', kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
            out.append(byte_text, 3);
            if (i % 16 == 15 || i + 1 == bytes.size()) out += "\n";
        }
        notes_up_to(SIZE_MAX);
        out += "end\n";
    }
    lines(image.comments_at_end);
    return out;
}

}  // namespace tarniv::emu
