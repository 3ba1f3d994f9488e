// SPDX-License-Identifier: MIT
// Reader and processor-card subcommands: version, present, reset, apdu,
// read-file, write-file.
#include <algorithm>

#include "tarniv.h"
#include "tools/tool.h"

namespace tarniv::tool {

int memory_reset(Context& ctx);  // mem_commands.cpp

namespace {

// One ICC_read_file / ICC_write_file call moves this much: six chunks of the
// library's 176 bytes, a few tenths of a second at 9600 baud, so the bar moves.
constexpr unsigned kFileStep = 6 * 176;

void version(Context& ctx) {
    unsigned char length = 0, reply[256] = {};
    const int sw = CT_version(ctx.handle(), &length, reply);
    ctx.report.field("tool", std::string("tarniv " TARNIV_VERSION), "tool    ");
    if (sw == 0x9000) ctx.report.field("reader", std::string(reinterpret_cast<char*>(reply), length), "reader  ");
    ctx.report.status(sw);
}

void present(Context& ctx) {
    const int sw = ICC_present(ctx.handle());
    // An empty slot is "no", exit 3; a busy or silent reader is not known.
    if (sw == 0x9000 || sw == 0x6F01) ctx.report.field("present", sw == 0x9000, "card present: ");
    else ctx.report.raw("present", "null");
    if (sw != 0x9000 && sw != 0x6F01) ctx.report.text("card present: not known (the reader did not answer as it should)");
    ctx.report.status(sw);
    if (sw == 0x6F01) ctx.report.fail(kExitNoReader, "no card in the reader");
}

void reset(Context& ctx, bool memory_only, bool processor_only) {
    if (!memory_only) {
        unsigned char length = 0, reply[256] = {};
        const int sw = ICC_reset(ctx.handle(), &length, reply);
        if (sw == 0x9000 || processor_only) {
            ctx.report.field("card", std::string("processor"), "card    ");
            if (sw == 0x9000) ctx.report.field("atr", hex(reply, length, " "), "ATR     ");
            ctx.report.status(sw);
            return;
        }
    }
    memory_reset(ctx);
}

void apdu(Context& ctx, const std::string& text) {
    const Bytes command = parse_hex(text, "APDU");
    if (command.size() < 4 || command.size() > 505) throw Failure{kExitUsage, "an APDU has 4 to 505 bytes"};
    // A command that carries a code or a key marks the whole exchange secret,
    // so that a long one's stored tail is masked too.
    const uint8_t ins = command[1];
    const bool secret = emu::carries_reference_data(ins);
    const int handle = ctx.handle();
    int length = 0;
    unsigned char reply[256] = {};
    int sw;
    {
        std::optional<Context::SecretScope> scope;
        if (secret && command.size() > 5) scope.emplace(ctx);
        sw = ICC_tsi_apiT0(handle, static_cast<unsigned>(command.size()), command.data(), &length, reply);
    }
    length = std::clamp(length, 0, 256);
    const std::string data = hex(reply, static_cast<size_t>(length), " ");
    ctx.report.field("reply", data, data.empty() ? "" : "reply   ");
    ctx.report.status(sw);
    if (sw == 0x6F01) ctx.report.fail(kExitNoReader, "no card in the reader");
}

void read_file_cmd(Context& ctx, const std::string& offset_text, const std::string& length_text,
                   const std::string& out_path) {
    const long long offset = parse_number(offset_text, "offset");
    const long long length = parse_number(length_text, "length");
    if (offset > 0xFFFF) throw Failure{kExitUsage, "offset beyond 0xFFFF"};
    if (length < 1 || length > 0x10000) throw Failure{kExitUsage, "length 1 to 65536"};
    const int handle = ctx.handle();
    Bytes data(static_cast<size_t>(length));
    Progress progress("read-file", static_cast<uint64_t>(length));
    int sw = 0x9000;
    size_t done = 0;
    while (done < data.size() && sw == 0x9000) {
        const unsigned step = static_cast<unsigned>(std::min<size_t>(kFileStep, data.size() - done));
        sw = ICC_read_file(handle, static_cast<int>(offset + static_cast<long long>(done)), step, data.data() + done);
        if (sw == 0x9000) done += step;
        progress.update(done);
    }
    data.resize(done);
    if (!out_path.empty() && sw == 0x9000) {
        write_file(out_path, data);
        ctx.report.field("out", out_path, "written to ");
    } else if (!out_path.empty()) {
        // A failed read leaves an existing file as it was.
        ctx.report.field("out", std::string("not written"), out_path + " left as it was: ");
    } else {
        ctx.report.text(hex_dump(data, offset));
    }
    ctx.report.field("offset", offset);
    ctx.report.field("length", static_cast<long long>(done), "bytes   ");
    if (out_path.empty()) ctx.report.field("data", hex(data));
    ctx.report.status(sw);
}

void write_file_cmd(Context& ctx, const std::string& offset_text, const std::string& data_text,
                    const std::string& in_path) {
    const long long offset = parse_number(offset_text, "offset");
    if (offset > 0xFFFF) throw Failure{kExitUsage, "offset beyond 0xFFFF"};
    if (data_text.empty() == in_path.empty()) throw Failure{kExitUsage, "give the data as HEX or --in FILE"};
    const Bytes data = in_path.empty() ? parse_hex(data_text, "data") : read_file(in_path);
    if (data.empty()) throw Failure{kExitUsage, "no data to write"};
    const int handle = ctx.handle();
    Progress progress("write-file", data.size());
    int sw = 0x9000;
    size_t done = 0;
    while (done < data.size() && sw == 0x9000) {
        const unsigned step = static_cast<unsigned>(std::min<size_t>(kFileStep, data.size() - done));
        sw = ICC_write_file(handle, static_cast<int>(offset + static_cast<long long>(done)), step, data.data() + done);
        if (sw == 0x9000) done += step;
        progress.update(done);
    }
    ctx.report.field("offset", offset);
    ctx.report.field("written", static_cast<long long>(done), "written ");
    ctx.report.status(sw);
}

void add(CLI::App& app, Action& action) {
    app.add_subcommand("version", "the reader's identification")->callback([&] { action = version; });
    app.add_subcommand("present", "is a card in the reader?")->callback([&] { action = present; });

    auto* r = app.add_subcommand("reset", "reset the card and show its answer to reset\n"
                                          "(a processor card, else a memory card after detection)");
    static bool memory = false, processor = false;
    auto* m = r->add_flag("--memory", memory, "memory card only");
    r->add_flag("--processor", processor, "processor card only")->excludes(m);
    r->callback([&] { action = [](Context& c) { reset(c, memory, processor); }; });

    static std::string apdu_text;
    auto* a = app.add_subcommand("apdu", "send one command to a processor card (T=0, up to 505 bytes)");
    a->add_option("HEX", apdu_text, "the command, e.g. 00B0000010")->required();
    a->callback([&] { action = [](Context& c) { apdu(c, apdu_text); }; });

    static std::string rf_offset, rf_length, rf_out;
    auto* rf = app.add_subcommand("read-file", "read the processor card's selected transparent file");
    rf->add_option("OFFSET", rf_offset, "offset (decimal or 0x hex)")->required();
    rf->add_option("LEN", rf_length, "number of bytes")->required();
    rf->add_option("--out", rf_out, "write the raw bytes to FILE instead of a hex dump")->option_text("FILE");
    rf->callback([&] { action = [](Context& c) { read_file_cmd(c, rf_offset, rf_length, rf_out); }; });

    static std::string wf_offset, wf_data, wf_in;
    auto* wf = app.add_subcommand("write-file", "write the processor card's selected transparent file");
    wf->add_option("OFFSET", wf_offset, "offset (decimal or 0x hex)")->required();
    auto* hex_opt = wf->add_option("HEX", wf_data, "the bytes as hex");
    wf->add_option("--in", wf_in, "take the bytes from FILE")->option_text("FILE")->excludes(hex_opt);
    wf->callback([&] { action = [](Context& c) { write_file_cmd(c, wf_offset, wf_data, wf_in); }; });
}

const Registration registration(add);

}  // namespace
}  // namespace tarniv::tool
