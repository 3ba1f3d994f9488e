// SPDX-License-Identifier: MIT
// Records the seeds of the replay targets mem_families and mem_reset: healthy
// sessions of every memory-card model of the virtual reader, over both links,
// run through the library's exports against the virtual reader on a real
// pseudo-terminal. Each seed is the target's input head followed by the
// reader's replies exactly as they crossed the line (serial: the blocks'
// bytes; USB: each message behind its length byte, replay.h), so a replay
// walks the same procedure to its end, and the busy answer the fuzzer moves
// through it meets every program of a real session.
//
//   record_replay_seeds SEEDS_DIR    writes SEEDS_DIR/mem_families/<model>-<op>-<link>[...]
//                                    and SEEDS_DIR/mem_reset/<model>-<reset|gettype>-<link>
//
// The cards are the models' sample images (tools/samples/), whose security
// codes begin the code the target presents (session.h). Of the addresses and
// codes tried for an operation, the first session that ends in 0x9000 is kept,
// or the first one tried when none does (its name then ends in "-fails").
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/cards/registry.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "fuzz/replay/session.h"
#include "tarniv.h"

using namespace tarniv;
using namespace tarniv::replay;
namespace fs = std::filesystem;

namespace {

std::string source_dir = TARNIV_SOURCE_DIR;

// The virtual reader with one card on a pseudo-terminal, and the replies it
// sent in the replay format of its link.
class Recording {
public:
    Recording(const emu::CardModel& model, bool usb) : usb_(usb) {
        std::unique_ptr<emu::CardImage> image;
        if (!model.sample.empty())
            image = std::make_unique<emu::CardImage>(emu::load_card_image(source_dir + "/" + std::string(model.sample)));
        card_ = model.make(image.get(), "");
        card_->insert(firmware_);
        // As tarniv-emu has it unless told otherwise: the line at 9600 baud between programs.
        firmware_.microprogram().set_line_time_per_byte(11'000'000'000ull / 9600);
        server_ = std::make_unique<emu::PtyServer>(usb ? emu::LinkFormat::kUsb : emu::LinkFormat::kSerial, firmware_);
        server_->set_observer([this](const emu::Exchange& ex, const emu::Response& response) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const emu::Block& block : response) add(ex.nad, block);
        });
        if (usb) {
            char tmpl[] = "/tmp/tarniv-seeds.XXXXXX";
            device_dir_ = mkdtemp(tmpl);
            fs::create_symlink(server_->slave_path(), device_dir_ + "/zqkey4");
            setenv("TARNIV_DEVICE_DIR", device_dir_.c_str(), 1);
        }
    }
    ~Recording() {
        server_.reset();
        if (!device_dir_.empty()) fs::remove_all(device_dir_);
    }

    // As the target opens its reader.
    int open() { return usb_ ? CT_open("usb4", 1, 0) : CT_open(server_->slave_path().c_str(), 9600, 'E'); }

    std::vector<uint8_t> replies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }

private:
    // One block as the reader's link sends it (emu/link/pty_server.cpp).
    void add(uint8_t nad, const emu::Block& block) {
        std::vector<uint8_t> out{nad, usb_ ? uint8_t{0} : block.pcb, static_cast<uint8_t>(block.inf.size())};
        out.insert(out.end(), block.inf.begin(), block.inf.begin() + out[2]);
        if (!usb_) {
            uint8_t lrc = 0;
            for (uint8_t x : out) lrc ^= x;
            out.push_back(lrc);
            replies_.insert(replies_.end(), out.begin(), out.end());
            return;
        }
        if (out.size() >= 0xFF) {
            replies_.push_back(0xFF);
            replies_.push_back(static_cast<uint8_t>(out.size() - 0xFF));
        } else {
            replies_.push_back(static_cast<uint8_t>(out.size()));
        }
        replies_.insert(replies_.end(), out.begin(), out.end());
    }

    bool usb_;
    emu::Firmware firmware_;
    std::unique_ptr<emu::VirtualCard> card_;
    std::unique_ptr<emu::PtyServer> server_;
    std::string device_dir_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> replies_;
};

void store(const fs::path& path, const std::vector<uint8_t>& head, const std::vector<uint8_t>& replies) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    f.write(reinterpret_cast<const char*>(replies.data()), static_cast<std::streamsize>(replies.size()));
}

struct Session {
    std::vector<uint8_t> input;
    int status = -1;
};

// One mem_families session on a fresh card, as the target runs it.
Session record_call(const emu::CardModel& model, bool usb, size_t cell_index, int address, int length,
                    uint8_t key_code, uint8_t flags) {
    const std::vector<uint8_t> head{static_cast<uint8_t>(cell_index),
                                    static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address),
                                    static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length),
                                    key_code,
                                    static_cast<uint8_t>(flags | (usb ? kFlagUsb : 0)),
                                    0};
    const Head h = read_head(head.data());
    Recording rec(model, usb);
    Session s;
    const int handle = rec.open();
    if (handle == -1) return s;
    MEM_SetType(handle, h.cell.type);
    std::vector<uint8_t> out(out_room(h) + 1), in(in_room(h), kWriteFill);
    std::vector<uint8_t> code(kCode, kCode + 16), old_code(kCode, kCode + 16), new_code(kNewCode, kNewCode + 16);
    s.status = run_calls(handle, h, {out.data(), in.data(), code.data(), old_code.data(), new_code.data()}, [] {},
                         [](int) {});
    s.input = head;
    const std::vector<uint8_t> replies = rec.replies();
    s.input.insert(s.input.end(), replies.begin(), replies.end());
    CT_close(handle);
    return s;
}

std::string hex(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEEDS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path seeds = argv[1];
    fs::create_directories(seeds / "mem_families");
    fs::create_directories(seeds / "mem_reset");
    int stored = 0;
    for (const emu::CardModel& model : emu::card_models()) {
        if (model.type_code < 0) continue;
        for (bool usb : {false, true}) {
            const std::string link = usb ? "usb" : "serial";
            // The reset and the detection, as mem_reset runs them.
            for (bool get_type : {false, true}) {
                Recording rec(model, usb);
                const int handle = rec.open();
                if (handle == -1) continue;
                uint8_t length = 0, answer[256], type = 0;
                const int status = get_type ? MEM_GetType(handle, &type) : MEM_Reset(handle, &length, answer);
                const std::vector<uint8_t> head{static_cast<uint8_t>((usb ? 1 : 0) | (get_type ? 2 : 0)), 0};
                const std::string name = std::string(model.name) + (get_type ? "-gettype-" : "-reset-") + link;
                store(seeds / "mem_reset" / name, head, rec.replies());
                std::printf("mem_reset/%-32s %04X\n", name.c_str(), status);
                ++stored;
                CT_close(handle);
            }
            for (size_t i = 0; i < cells().size(); ++i) {
                const Cell cell = cells()[i];
                if (cell.type != model.type_code) continue;
                std::vector<uint8_t> keys;
                for (int k = 0; k < 256; ++k)
                    if (mem::verify_key(cell.type, static_cast<uint8_t>(k)) != nullptr) keys.push_back(static_cast<uint8_t>(k));
                const std::string base = std::string(model.name) + "-" + op_name(cell.op);
                if (cell.op == kVerify) {
                    // Every key's own procedure.
                    for (uint8_t k : keys) {
                        const Session s = record_call(model, usb, i, 0, 0, k, 0);
                        const std::string name = base + "-key" + hex(k) + "-" + link;
                        store(seeds / "mem_families" / name, s.input, {});
                        std::printf("mem_families/%-32s %04X\n", name.c_str(), s.status);
                        ++stored;
                    }
                    continue;
                }
                const bool bits = cell.op == kReadBit || cell.op == kWriteBit || cell.op == kEraseBit;
                const bool reads = cell.op == kReadBin || cell.op == kReadBinP || cell.op == kReadBit;
                const int length = reads ? 16 : 4;
                const std::vector<int> addresses = bits ? std::vector<int>{0x100, 0x200, 0x60, 0x400}
                                                        : std::vector<int>{0x20, 0x43, 0x810, 0x100, 0x10, 0x04, 0x00};
                // Plain first, then after a reset, then with each key's code
                // presented before (without and after a reset).
                struct First {
                    uint8_t flags;
                    int key;
                };
                std::vector<First> firsts{{0, -1}, {kFlagResetFirst, -1}};
                if (!reads)
                    for (uint8_t reset : {uint8_t{0}, kFlagResetFirst})
                        for (uint8_t k : keys) firsts.push_back({static_cast<uint8_t>(reset | kFlagVerifyFirst), k});
                const uint8_t plain_key = cell.op == kChangePin ? static_cast<uint8_t>(mem::route(cell.type).pin_key) : 0;
                Session kept;
                std::string name;
                for (int a : addresses) {
                    for (const First& f : firsts) {
                        const uint8_t key = f.key < 0 ? plain_key : static_cast<uint8_t>(f.key);
                        const Session s = record_call(model, usb, i, a, length, key, f.flags);
                        if (kept.status == -1) {
                            kept = s;
                            name = base + "-" + link + "-fails";
                        }
                        if (s.status == 0x9000) {
                            kept = s;
                            name = base + "-" + link;
                            break;
                        }
                    }
                    if (kept.status == 0x9000) break;
                }
                store(seeds / "mem_families" / name, kept.input, {});
                std::printf("mem_families/%-32s %04X\n", name.c_str(), kept.status);
                ++stored;
            }
        }
    }
    std::printf("%d seeds\n", stored);
    return 0;
}
