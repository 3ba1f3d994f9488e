// SPDX-License-Identifier: MIT
#include "support/program_variants.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tarniv::testing {

namespace {

struct Step {
    int repeat;
    Bytes ops;
    bool has_data;
    uint8_t data;

    int samples() const {
        int n = 0;
        for (uint8_t op : ops) n += op <= 0x07 ? 1 : 0;
        return n;
    }
};

// Splits a body into steps; false for a body the firmware would refuse.
bool parse(const Bytes& body, std::vector<Step>& steps) {
    size_t i = 0;
    while (i < body.size()) {
        if (body.size() - i < 2) return false;
        const int repeat = (body[i] >> 3) + 1, ops = (body[i] & 7) + 1, count = body[i + 1];
        if (body.size() - i - 2 < static_cast<size_t>(count) || (count != ops && count != ops + 1)) return false;
        Step s{repeat, Bytes(body.begin() + i + 2, body.begin() + i + 2 + ops), count == ops + 1, 0};
        if (s.has_data) s.data = body[i + 2 + ops];
        steps.push_back(std::move(s));
        i += 2 + count;
    }
    return true;
}

void emit(Bytes& out, const Step& s) {
    out.push_back(static_cast<uint8_t>(((s.repeat - 1) << 3) | (s.ops.size() - 1)));
    out.push_back(static_cast<uint8_t>(s.ops.size() + (s.has_data ? 1 : 0)));
    out.insert(out.end(), s.ops.begin(), s.ops.end());
    if (s.has_data) out.push_back(s.data);
}

// Applies `f` to each step of a body; a body that does not parse is left alone
// so that the firmware still answers it as it would.
Bytes each_step(const Bytes& body, const std::function<void(const Step&, Bytes&)>& f) {
    std::vector<Step> steps;
    if (!parse(body, steps)) return body;
    Bytes out;
    for (const Step& s : steps) f(s, out);
    return out;
}

// r repetitions become r1 + (r - r1): a SEND continues with the bits not yet
// sent; a sampling step is cut only where its samples fill whole bytes, so the
// reply is packed the same.
void split_repeats(const Step& s, Bytes& out) {
    int cut = 0;
    for (int r1 = s.repeat / 2; r1 >= 1 && cut == 0; --r1)
        if ((r1 * s.samples()) % 8 == 0) cut = r1;
    if (s.repeat < 2 || cut == 0) return emit(out, s);
    Step a = s, b = s;
    a.repeat = cut;
    b.repeat = s.repeat - cut;
    if (s.has_data) b.data = static_cast<uint8_t>(s.data >> cut);
    emit(out, a);
    emit(out, b);
}

// Without samples or SEND, a step's operations can move over step boundaries:
// once: first half | second half; repeated: b0 | (b1..bk b0) x (r - 1) | b1..bk.
void rotate_bodies(const Step& s, Bytes& out) {
    if (s.samples() != 0 || s.has_data || s.ops.size() < 2) return emit(out, s);
    if (s.repeat == 1) {
        const size_t half = s.ops.size() / 2;
        emit(out, Step{1, Bytes(s.ops.begin(), s.ops.begin() + half), false, 0});
        emit(out, Step{1, Bytes(s.ops.begin() + half, s.ops.end()), false, 0});
        return;
    }
    Bytes rotated(s.ops.begin() + 1, s.ops.end());
    rotated.push_back(s.ops[0]);
    emit(out, Step{1, Bytes{s.ops[0]}, false, 0});
    emit(out, Step{s.repeat - 1, rotated, false, 0});
    emit(out, Step{1, Bytes(s.ops.begin() + 1, s.ops.end()), false, 0});
}

// An even number of repetitions of a short body: half as many of the body twice.
void unroll(const Step& s, Bytes& out) {
    if (s.samples() != 0 || s.has_data || s.repeat % 2 != 0 || s.ops.size() > 4) return emit(out, s);
    Step u = s;
    u.repeat = s.repeat / 2;
    u.ops.insert(u.ops.end(), s.ops.begin(), s.ops.end());
    emit(out, u);
}

void add_waits(const Step& s, Bytes& out) {
    emit(out, Step{1, Bytes{0x81}, false, 0});
    emit(out, s);
}

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

}  // namespace

const std::vector<ProgramVariant>& equivalent_variants() {
    static const std::vector<ProgramVariant> variants = {
        {"repetitions split", [](const Bytes& b) { return each_step(b, split_repeats); }},
        {"bodies rotated over step boundaries", [](const Bytes& b) { return each_step(b, rotate_bodies); }},
        {"repetitions unrolled", [](const Bytes& b) { return each_step(b, unroll); }},
        {"short waits between steps",
         [](const Bytes& b) {
             Bytes out = each_step(b, add_waits);
             if (!out.empty() && out != b) out.insert(out.end(), {0x00, 0x01, 0x81});
             return out;
         }},
        {"all of them",
         [](const Bytes& b) {
             Bytes out = each_step(each_step(each_step(b, unroll), split_repeats), rotate_bodies);
             return each_step(out, add_waits);
         }},
    };
    return variants;
}

void expect_same_effect(const std::function<std::unique_ptr<emu::ContactCard>()>& make_card,
                        const std::function<std::string(emu::Firmware&)>& operation,
                        const std::function<std::string(emu::ContactCard&)>& state) {
    auto run = [&](const ProgramVariant* variant, std::string& outcome, std::string& final_state) {
        emu::Firmware fw;
        std::unique_ptr<emu::ContactCard> card = make_card();
        if (variant != nullptr) fw.microprogram().set_rewrite(variant->rewrite);
        fw.microprogram().insert(card.get());
        outcome = operation(fw);
        fw.microprogram().remove();
        final_state = state(*card);
    };
    std::string outcome, final_state;
    run(nullptr, outcome, final_state);
    for (const ProgramVariant& v : equivalent_variants()) {
        SCOPED_TRACE(v.name);
        std::string o, s;
        run(&v, o, s);
        EXPECT_EQ(o, outcome) << "variant: " << v.name;
        EXPECT_EQ(s, final_state) << "variant: " << v.name;
    }
}

void expect_same_effect(const std::function<std::unique_ptr<emu::ContactCard>()>& make_card,
                        const std::vector<Bytes>& commands,
                        const std::function<std::string(emu::ContactCard&)>& state) {
    expect_same_effect(
        make_card,
        [&](emu::Firmware& fw) {
            std::string replies;
            for (const Bytes& c : commands) {
                for (const emu::Block& b : fw.respond(c)) replies += hex(b.inf) + "| ";
            }
            return replies;
        },
        state);
}

}  // namespace tarniv::testing
