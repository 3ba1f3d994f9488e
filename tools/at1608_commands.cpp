// AT88SC1608 kind subcommands: auth (the mutual authentication), fuses (the
// fuse byte), burn-fuse (burns the next fuse, for good).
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
    std::string random, seed, code;
    bool yes = false;
};

// The card must be of type 21: detected, or forced with --type.
bool is_type21(Context& ctx) {
    const int handle = ctx.handle();
    int type;
    if (!ctx.options.type.empty()) {
        const long long t = parse_number(ctx.options.type, "type code");
        if (t < 0 || t > 255) throw Failure{kExitUsage, "a type code is 0 to 255"};
        MEM_SetType(handle, static_cast<int>(t));
        type = static_cast<int>(t);
    } else {
        unsigned char detected = 255;
        const int sw = MEM_GetType(handle, &detected);
        if (sw != 0x9000) {
            ctx.report.field("detection", std::string("failed"), "detection ");
            ctx.report.status(sw);
            return false;
        }
        type = detected;
    }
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
    std::string seed_text = a.seed;
    if (seed_text == "-" && !std::getline(std::cin, seed_text)) throw Failure{kExitUsage, "no seed on standard input"};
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

void burn_fuse(Context& ctx, Args& a) {
    if (!a.yes) throw Failure{kExitUsage, "burning a fuse cannot be undone: give --yes"};
    if (!is_type21(ctx)) return;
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
    const int sw = MEM_write_bin_p(ctx.handle(), 0, 0, nullptr);
    uint8_t f = 0;
    if (core::read_fuse_byte(ctx.handle(), &f) == 0x9000) report_fuses(ctx, f);
    ctx.report.status(sw);
}

void add(CLI::App& app, Action& action) {
    static Args args;
    auto* a = app.add_subcommand("auth", "AT88SC1608: authenticate with the card's secret seed");
    a->add_option("HOSTRANDOM", args.random, "8 bytes as hex, or 'random'")->required();
    a->add_option("SEED", args.seed, "the card's 8-byte secret seed as hex, or '-' to read it from standard input")
        ->required();
    a->callback([&] { action = [](Context& c) { auth(c, args); }; });

    app.add_subcommand("fuses", "AT88SC1608: show the fuse byte")->callback([&] { action = fuses; });

    auto* b = app.add_subcommand("burn-fuse", "AT88SC1608: burn the next fuse (it cannot be undone)");
    b->add_flag("--yes", args.yes, "yes, burn it");
    b->add_option("--code", args.code, "present the secure code (password 7) first")->option_text("HEX");
    b->callback([&] { action = [](Context& c) { burn_fuse(c, args); }; });
}

const Registration registration(add);

}  // namespace

}  // namespace tarniv::tool
