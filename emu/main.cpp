// tarniv-emu: serves a virtual reader on a pseudo-terminal until stopped.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/cards/generic_sync_card.h"
#include "emu/cards/memory_cards.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

// "A213" or "A2131091": the answer to reset of a generic synchronous card, its
// bytes in the order the card sends them (a two-byte header gets 10 91 after it).
bool parse_answer(const std::string& text, tarniv::emu::GenericSyncCard::Answer* answer) {
    if (text.size() != 4 && text.size() != 8) return false;
    std::string hex = text.size() == 4 ? text + "1091" : text;
    for (size_t i = 0; i < 4; ++i) {
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = hex[2 * i + k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            value = value * 16 + static_cast<unsigned>(d);
        }
        (*answer)[i] = static_cast<uint8_t>(value);
    }
    return true;
}
void on_stop(int) { stop_requested = 1; }

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tarniv-emu [--usb] [--link PATH] [--card processor] [--card generic=HEX]\n"
                 "  Serves a virtual reader on a pseudo-terminal and prints its path.\n"
                 "  --usb        speak the USB key message format instead of serial blocks\n"
                 "  --link PATH  also make PATH a symbolic link to the pseudo-terminal\n"
                 "               (for example a Wine prefix's dosdevices/com3 or zqkey3)\n"
                 "  --card processor\n"
                 "               start with a processor card in the slot\n"
                 "  --card generic=HEX\n"
                 "               put a synchronous memory chip on the contacts whose answer to\n"
                 "               reset is HEX (4 or 8 hex digits, e.g. A2131091); may be given\n"
                 "               with --card processor\n"
                 "  --card sle4442[=IMAGE] | sle4428[=IMAGE]\n"
                 "               put an SLE4442 or SLE4428 kind card on the contacts, from IMAGE\n"
                 "               if given (saved back to it when the reader stops)\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool usb = false;
    std::string link;
    std::vector<std::string> cards;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--usb") == 0) {
            usb = true;
        } else if (std::strcmp(argv[i], "--link") == 0 && i + 1 < argc) {
            link = argv[++i];
        } else if (std::strcmp(argv[i], "--card") == 0 && i + 1 < argc) {
            cards.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tarniv-emu: unknown option '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }

    tarniv::emu::Firmware firmware;
    std::unique_ptr<tarniv::emu::MemoryCardSlot> memory_card;
    for (const std::string& card : cards) {
        tarniv::emu::GenericSyncCard::Answer answer{};
        if (card == "processor") {
            firmware.insert_card(std::make_shared<tarniv::emu::ProcessorCard>());
        } else if (tarniv::emu::is_memory_card(card)) {
            try {
                memory_card = tarniv::emu::insert_memory_card(card, firmware);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tarniv-emu: card %s: %s\n", card.c_str(), e.what());
                return 1;
            }
        } else if (card.rfind("generic=", 0) == 0 && parse_answer(card.substr(8), &answer)) {
            firmware.insert_contact_card(std::make_shared<tarniv::emu::GenericSyncCard>(answer));
        } else {
            std::fprintf(stderr, "tarniv-emu: unknown card '%s'\n", card.c_str());
            return 2;
        }
    }
    try {
        tarniv::emu::PtyServer server(usb ? tarniv::emu::LinkFormat::kUsb : tarniv::emu::LinkFormat::kSerial,
                                      firmware);
        if (!link.empty()) {
            unlink(link.c_str());
            if (symlink(server.slave_path().c_str(), link.c_str()) != 0) {
                std::fprintf(stderr, "tarniv-emu: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
                return 1;
            }
        }
        std::printf("%s\n", server.slave_path().c_str());
        std::fflush(stdout);
        signal(SIGINT, on_stop);
        signal(SIGTERM, on_stop);
        while (!stop_requested) pause();
        if (!link.empty()) unlink(link.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarniv-emu: %s\n", e.what());
        return 1;
    }
    return 0;
}
