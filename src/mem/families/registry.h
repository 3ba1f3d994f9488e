// SPDX-License-Identifier: MIT
// Every card family the library serves, one line each: the list that routing,
// detection, the tool, the trace formatter and the virtual reader's models
// read. Header-only and constexpr, so that the tool and the virtual reader
// read it without linking the library's insides.
//
// Adding a card type: its family folder (procedures, programs, descriptor.h),
// one line below, its row in the routing table (mem/frame/routing.cpp binds
// the descriptor's facts to the procedures; the compiler refuses a registered
// type without one) and, for the virtual reader, its card model
// (emu/cards/registry.cpp, likewise checked).
#pragma once

#include <cstddef>

#include "family_descriptor.h"
#include "at1608/descriptor.h"
#include "at88/descriptor.h"
#include "dataflash/descriptor.h"
#include "eeprom/descriptor.h"
#include "sle4428/descriptor.h"
#include "sle4442/descriptor.h"
#include "type11/descriptor.h"
#include "type12/descriptor.h"

namespace tarniv::mem::family {

inline constexpr const Descriptor* kFamilies[] = {
    &sle4442::kDescriptor,
    &sle4428::kDescriptor,
    &type11::kDescriptor,
    &type12::kDescriptor,
    &at1608::kDescriptor,
    &eeprom::kDescriptor,
    &dataflash::kDescriptor,
    &at88::kDescriptor,
};

// The family and the facts of a type code (nullptr: no family serves it).
constexpr const Descriptor* family_of(uint8_t code) {
    for (const Descriptor* d : kFamilies)
        if (d->type(code) != nullptr) return d;
    return nullptr;
}
constexpr const TypeInfo* type_info(uint8_t code) {
    const Descriptor* d = family_of(code);
    return d != nullptr ? d->type(code) : nullptr;
}

// Calls f(const Descriptor&, const TypeInfo&) for every registered type, in
// registry order.
template <class F>
constexpr void for_each_type(F f) {
    for (const Descriptor* d : kFamilies)
        for (const TypeInfo& t : d->types) f(*d, t);
}

constexpr size_t type_count() {
    size_t n = 0;
    for_each_type([&](const Descriptor&, const TypeInfo&) { ++n; });
    return n;
}
constexpr size_t key_row_count() {
    size_t n = 0;
    for (const Descriptor* d : kFamilies) n += d->keys.size();
    return n;
}

// ---- what the compiler holds every family to ----

namespace check {

// No type code twice, and no answer-to-reset header naming two types.
constexpr bool codes_unique() {
    bool ok = true;
    for_each_type([&](const Descriptor& d, const TypeInfo& t) {
        if (family_of(t.code) != &d) ok = false;
        int seen = 0;
        for_each_type([&](const Descriptor&, const TypeInfo& u) { seen += u.code == t.code; });
        ok = ok && seen == 1;
    });
    return ok;
}
constexpr bool headers_unique() {
    bool ok = true;
    for_each_type([&](const Descriptor&, const TypeInfo& t) {
        for (uint16_t h : t.headers) {
            int seen = 0;
            for_each_type([&](const Descriptor&, const TypeInfo& u) {
                for (uint16_t g : u.headers) seen += g == h;
            });
            ok = ok && seen == 1;
        }
    });
    return ok;
}
// Detection can name every type it is meant to: a header type has headers, a
// probed one a device byte; the own-reset probe needs the type's own reset.
constexpr bool detection_complete() {
    bool ok = true;
    for_each_type([&](const Descriptor&, const TypeInfo& t) {
        switch (t.detect) {
            case Detect::kHeader: ok = ok && !t.headers.empty(); break;
            case Detect::kBusProbe: ok = ok && t.probe_device != 0 && t.headers.empty(); break;
            case Detect::kOwnReset: ok = ok && t.reset == Reset::kOwn && t.headers.empty(); break;
            case Detect::kForced: ok = ok && t.headers.empty(); break;
        }
    });
    return ok;
}
// A family whose cards hold a code (it has key rows, or a type with a code
// key) must say how the trace hides it: masking is not optional.
constexpr bool secrets_masked() {
    for (const Descriptor* d : kFamilies) {
        bool holds_code = !d->keys.empty();
        for (const TypeInfo& t : d->types) holds_code = holds_code || t.code_key >= 0;
        if (holds_code && d->mask.kind == MaskKind::kNoSecrets) return false;
        if (d->mask.why.empty()) return false;
    }
    return true;
}
// Every key row serves types of its own family, and a type's code key is one
// of its rows.
constexpr bool keys_belong() {
    for (const Descriptor* d : kFamilies) {
        for (const KeyRow& k : d->keys)
            for (int t = k.first_type; t <= k.last_type; ++t)
                if (d->type(static_cast<uint8_t>(t)) == nullptr) return false;
        for (const TypeInfo& t : d->types) {
            if (t.code_key < 0) continue;
            bool found = false;
            for (const KeyRow& k : d->keys)
                found = found || (t.code >= k.first_type && t.code <= k.last_type &&
                                  (t.code_key & k.key_mask) == k.key_value);
            if (!found) return false;
        }
    }
    return true;
}

// Every type says where its caller may address it, and its name.
constexpr bool types_described() {
    bool ok = true;
    for_each_type([&](const Descriptor&, const TypeInfo& t) {
        ok = ok && !t.name.empty() && (t.limits.bytes > 0 || t.limits.bits > 0);
        ok = ok && t.model.empty() == t.model_summary.empty();
    });
    return ok;
}

}  // namespace check

static_assert(check::codes_unique(), "a type code is registered twice");
static_assert(check::headers_unique(), "an answer-to-reset header names two types");
static_assert(check::detection_complete(), "a type that detection cannot name the way its descriptor says");
static_assert(check::secrets_masked(), "a family with codes has no trace-masking rule");
static_assert(check::types_described(), "a type without a name, without address limits, or a model without a summary");
static_assert(check::keys_belong(), "a key row serves a type of another family, or a code key has no row");

}  // namespace tarniv::mem::family
