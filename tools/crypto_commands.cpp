// SPDX-License-Identifier: MIT
// The utilities that need no reader: des, 3des, mac, 3mac, sha1.
#include <algorithm>

#include "tarniv.h"
#include "tools/tool.h"

namespace tarniv::tool {
namespace {

struct CryptoArgs {
    std::string key, data, in, out, iv = "0000000000000000";
    bool decrypt = false;
    bool data_given = false;  // HEX was on the command line (perhaps as "")
};

Bytes input(const CryptoArgs& a) {
    if (!a.data.empty() && !a.in.empty()) throw Failure{kExitUsage, "give the data as HEX or --in FILE, not both"};
    if (!a.in.empty()) return read_file(a.in);
    // No data at all is a forgotten argument, not the empty message (an
    // empty --in file is that).
    if (!a.data_given) throw Failure{kExitUsage, "give the data as HEX or --in FILE"};
    return parse_hex(a.data, "data");
}

Bytes key(const CryptoArgs& a, size_t size) {
    Bytes k = parse_hex(a.key, "key");
    if (k.size() != size) throw Failure{kExitUsage, "the key has " + std::to_string(size) + " bytes"};
    return k;
}

void output(Context& ctx, const char* name, const Bytes& result, const std::string& out_path) {
    if (!out_path.empty()) {
        write_file(out_path, result);
        ctx.report.field("out", out_path, "written to ");
        ctx.report.field("length", static_cast<long long>(result.size()));
    } else {
        ctx.report.field(name, hex(result), std::string(name) + "  ");
    }
}

// Electronic codebook: whole blocks may go in separate calls, so long inputs
// go in steps (TripleDES reports the padded length in 16 bits), and only the
// last step pads.
constexpr size_t kDesStep = 32 * 1024;

void des(Context& ctx, const CryptoArgs& a, bool triple) {
    const Bytes k = key(a, triple ? 16 : 8);
    Bytes data = input(a);
    const size_t length = data.size();
    const size_t padded = (length + 7) / 8 * 8;
    data.resize(padded);  // room for the padding, which the call writes in place
    Bytes result(padded);
    const int mode = a.decrypt ? 0 : 1;
    Progress progress(triple ? "3des" : "des", length);
    for (size_t done = 0; done < length;) {
        const size_t step = std::min(kDesStep, length - done);
        const unsigned n = static_cast<unsigned>(step);
        if (triple)
            TripleDES(mode, k.data(), n, data.data() + done, result.data() + done);
        else
            SingleDES(mode, k.data(), n, data.data() + done, result.data() + done);
        done += step;
        progress.update(done);
    }
    output(ctx, "result", result, a.out);
}

void mac(Context& ctx, const CryptoArgs& a, bool triple) {
    const Bytes k = key(a, triple ? 16 : 8);
    const Bytes iv = parse_hex(a.iv, "initial value");
    if (iv.size() != 8) throw Failure{kExitUsage, "the initial value has 8 bytes"};
    Bytes data = input(a);
    const size_t length = data.size();
    data.resize(length + 8);  // the MAC padding always adds up to one block
    Bytes m(8);
    if (triple)
        TripleMAC(k.data(), iv.data(), static_cast<unsigned>(length), data.data(), m.data());
    else
        SingleMAC(k.data(), iv.data(), static_cast<unsigned>(length), data.data(), m.data());
    output(ctx, "mac", m, a.out);
}

void sha1(Context& ctx, const CryptoArgs& a) {
    const Bytes data = input(a);
    Bytes digest(20);
    const uint8_t none = 0;
    SHA1(data.empty() ? &none : data.data(), static_cast<int>(data.size()), digest.data());
    output(ctx, "sha1", digest, a.out);
}

void add(CLI::App& app, Action& action) {
    static CryptoArgs des_args, tdes_args, mac_args, tmac_args, sha_args;
    auto common = [](CLI::App* sub, CryptoArgs& a, const char* key_help) {
        if (key_help != nullptr) sub->add_option("KEY", a.key, key_help)->required();
        auto* data = sub->add_option("HEX", a.data, "the data as hex")->each([&a](const std::string&) {
            a.data_given = true;
        });
        sub->add_option("--in", a.in, "take the data from FILE")->option_text("FILE")->excludes(data);
        sub->add_option("--out", a.out, "write the raw result to FILE")->option_text("FILE");
    };
    auto* d = app.add_subcommand("des", "DES (ECB) of the data; pads to whole blocks with 80 00 ..");
    common(d, des_args, "8-byte key as hex");
    d->add_flag("-d,--decrypt", des_args.decrypt, "decipher");
    d->callback([&] { action = [](Context& c) { des(c, des_args, false); }; });

    auto* t = app.add_subcommand("3des", "two-key triple DES (ECB) of the data");
    common(t, tdes_args, "16-byte key K1 K2 as hex");
    t->add_flag("-d,--decrypt", tdes_args.decrypt, "decipher");
    t->callback([&] { action = [](Context& c) { des(c, tdes_args, true); }; });

    auto* m = app.add_subcommand("mac", "DES MAC (ISO/IEC 9797-1 algorithm 1, padding method 2)");
    common(m, mac_args, "8-byte key as hex");
    m->add_option("--iv", mac_args.iv, "initial value, 8 bytes as hex (default zeros)")->option_text("HEX");
    m->callback([&] { action = [](Context& c) { mac(c, mac_args, false); }; });

    auto* tm = app.add_subcommand("3mac", "retail MAC (ISO/IEC 9797-1 algorithm 3, padding method 2)");
    common(tm, tmac_args, "16-byte key K1 K2 as hex");
    tm->add_option("--iv", tmac_args.iv, "initial value, 8 bytes as hex (default zeros)")->option_text("HEX");
    tm->callback([&] { action = [](Context& c) { mac(c, tmac_args, true); }; });

    auto* s = app.add_subcommand("sha1", "SHA-1 digest of the data");
    common(s, sha_args, nullptr);
    s->callback([&] { action = [](Context& c) { sha1(c, sha_args); }; });
}

const Registration registration(add);

}  // namespace
}  // namespace tarniv::tool
