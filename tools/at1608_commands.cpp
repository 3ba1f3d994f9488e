// SPDX-License-Identifier: MIT
// AT88SC1608 kind subcommands: auth (the mutual authentication), fuses (the
// fuse byte), burn-fuse (burns the next fuse, for good; on the AT88 kinds,
// types 14 to 18, the fuse program at a bit address).
#include <cstdio>
#include <iostream>
#include <random>

#include "tarniv.h"
#include "tarniv_core.h"
#include "tools/tool.h"

namespace tarniv::tool {

namespace {

constexpr int kType = 21;

struct Args {
    std::string random, seed, code, bit;
    bool yes = false;
};

bool is_at88(int type) { return type >= 14 && type <= 18; }

// The card's type: detected, or forced with --type; -1 when detection failed
// (its status reported).
int detected_type(Context& ctx) {
    const int handle = ctx.handle();
    require_card(handle);
    if (!ctx.options.type.empty()) {
        const long long t = parse_number(ctx.options.type, "type code");
        if (t < 0 || t > 255) throw Failure{kExitUsage, "a type code is 0 to 255"};
        MEM_SetType(handle, static_cast<int>(t));
        return static_cast<int>(t);
    }
    unsigned char detected = 255;
    const int sw = MEM_GetType(handle, &detected);
    if (sw != 0x9000) {
        ctx.report.field("detection", std::string("failed"), "detection ");
        ctx.report.status(sw);
        return -1;
    }
    return detected;
}

// The card must be of type 21: detected, or forced with --type.
bool is_type21(Context& ctx) {
    const int type = detected_type(ctx);
    if (type < 0) return false;
    if (type != kType) throw Failure{kExitUsage, "not an AT88SC1608 kind card (type " + std::to_string(type) + ")"};
    return true;
}

Bytes eight_bytes(const std::string& text, const std::string& what) {
    Bytes b = parse_hex(text, what);
    if (b.size() != 8) throw Failure{kExitUsage, what + " is 8 bytes (16 hex digits)"};
    return b;
}

void wipe(Bytes& b) {
    volatile uint8_t* p = b.data();
    for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
}

void auth(Context& ctx, Args& a) {
    Bytes random;
    if (a.random == "random") {
        std::random_device device;
        for (int i = 0; i < 8; ++i) random.push_back(static_cast<uint8_t>(device()));
    } else {
        random = eight_bytes(a.random, "host random");
    }
    // "-": the seed from standard input, so that it need not stand in the process list.
    std::string seed_text = secret_text(a.seed);  // "-" or env:NAME keep it out of the process list
    Bytes seed = eight_bytes(seed_text, "seed");
    std::fill(seed_text.begin(), seed_text.end(), '\0');
    std::fill(a.seed.begin(), a.seed.end(), '\0');
    if (!is_type21(ctx)) {
        wipe(seed);
        return;
    }
    int sw;
    {
        Context::SecretScope secret(ctx);
        sw = MEM_AT1608_Auth(ctx.handle(), random.data(), seed.data());
    }
    wipe(seed);
    ctx.report.field("host_random", hex(random), "random  ");
    ctx.report.field("authenticated", sw == 0x9000, "authenticated ");
    if ((sw & 0xFFF0) == 0x63C0) ctx.report.field("attempts", static_cast<long long>(sw & 0x0F), "attempts ");
    ctx.report.status(sw);
}

void report_fuses(Context& ctx, uint8_t f) {
    ctx.report.field("fuses", hex(&f, 1), "fuses   ");
    static const char* kNames[] = {"FAB", "CMA", "PER"};
    std::string intact;
    for (int i = 0; i < 3; ++i)
        if (f & (1 << i)) intact += (intact.empty() ? "" : " ") + std::string(kNames[i]);
    ctx.report.field("intact", intact.empty() ? std::string("none") : intact, "intact  ");
}

void fuses(Context& ctx) {
    if (!is_type21(ctx)) return;
    uint8_t f = 0;
    const int sw = core::read_fuse_byte(ctx.handle(), &f);
    if (sw == 0x9000) report_fuses(ctx, f);
    ctx.report.status(sw);
}

// AT88 kinds: the fuse program (a 0 programmed with the reset line held) at
// the bit address given; the card blows its fuse only with its code presented.
// The card answers nothing to it, so nothing is claimed beyond what was sent.
void burn_at88_fuse(Context& ctx, Args& a) {
    if (a.bit.empty()) throw Failure{kExitUsage, "on the AT88 kinds give --bit BITADDR: the fuse's bit address"};
    const long long bit = parse_number(a.bit, "bit address");
    if (bit > 0x7FFFFFFF) throw Failure{kExitUsage, "bit address too large"};
    if (!a.code.empty()) {
        Bytes code = parse_hex(a.code, "code");
        if (code.size() != 2) throw Failure{kExitUsage, "the card's code is 2 bytes"};
        code.resize(16);
        int sw;
        {
            Context::SecretScope secret(ctx);
            sw = MEM_verify(ctx.handle(), 0x02, code.data());
        }
        wipe(code);
        if (sw != 0x9000) {
            ctx.report.field("verify", std::string("failed"), "code    not accepted: ");
            ctx.report.status(sw);
            return;
        }
    }
    const int sw = MEM_write_bin_p(ctx.handle(), static_cast<int>(bit), 0, nullptr);
    ctx.report.field("bit", bit, "fuse program sent for bit ");
    ctx.report.text(a.code.empty() ? "no code presented: the card blows no fuse without it"
                                   : "the card does not answer whether its fuse blew");
    ctx.report.status(sw);
}

void burn_fuse(Context& ctx, Args& a) {
    if (!a.yes) throw Failure{kExitUsage, "burning a fuse cannot be undone: give --yes"};
    a.code = secret_text(a.code);
    const int type = detected_type(ctx);
    if (type < 0) return;
    if (is_at88(type)) return burn_at88_fuse(ctx, a);
    if (type != kType)
        throw Failure{kExitUsage, "not an AT88SC1608 or AT88 kind card (type " + std::to_string(type) + ")"};
    if (!a.bit.empty()) throw Failure{kExitUsage, "--bit is for the AT88 kinds: an AT88SC1608 burns its next fuse"};
    if (!a.code.empty()) {
        // The secure code (password 7) in this session: the card burns only then.
        Bytes code = parse_hex(a.code, "code");
        if (code.size() != 3) throw Failure{kExitUsage, "the secure code is 3 bytes"};
        code.resize(16);
        int sw;
        {
            Context::SecretScope secret(ctx);
            sw = MEM_verify(ctx.handle(), 0x73, code.data());
        }
        wipe(code);
        if (sw != 0x9000) {
            ctx.report.field("verify", std::string("failed"), "code    not accepted: ");
            ctx.report.status(sw);
            return;
        }
    }
    ctx.report.explain_with([](int sw) -> std::string {
        if (sw == 0x6983) return "no fuse left to burn: all three are burnt";
        if (sw == 0x6581) return "the fuse did not burn: burning one needs the secure code (--code) in the same run";
        return "";
    });
    const int sw = MEM_write_bin_p(ctx.handle(), 0, 0, nullptr);
    uint8_t f = 0;
    if (core::read_fuse_byte(ctx.handle(), &f) == 0x9000) report_fuses(ctx, f);
    ctx.report.status(sw);
}

void add(CLI::App& app, Action& action) {
    static Args args;
    auto* a = app.add_subcommand("auth", "AT88SC1608: authenticate with the card's secret seed");
    a->add_option("HOSTRANDOM", args.random, "8 bytes as hex, or 'random'")->required();
    a->add_option("SEED", args.seed, "the card's 8-byte secret seed as hex, '-' to read it from standard input,\nor env:NAME from that environment variable")
        ->required();
    a->callback([&] { action = [](Context& c) { auth(c, args); }; });

    app.add_subcommand("fuses", "AT88SC1608: show the fuse byte")->callback([&] { action = fuses; });

    auto* b = app.add_subcommand("burn-fuse",
                                 "burn a fuse for good (it cannot be undone): AT88SC1608 the next fuse;\n"
                                 "AT88 kinds (types 14 to 18) the fuse program at --bit BITADDR");
    b->add_flag("--yes", args.yes, "yes, burn it");
    b->add_option("--code", args.code, "present the code first: AT88SC1608 the secure code (password 7), AT88 the card's code")
        ->option_text("HEX");
    b->add_option("--bit", args.bit, "AT88 kinds: the fuse's bit address")->option_text("BITADDR");
    b->callback([&] { action = [](Context& c) { burn_fuse(c, args); }; });
}

const Registration registration(add);

}  // namespace

}  // namespace tarniv::tool
