// SPDX-License-Identifier: MIT
// The virtual reader's memory-card models against the family registry: every
// model a descriptor names is offered under that name, detection names each
// fresh card as the model's type, and each sample image the descriptor names
// loads into its model.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu/cards/registry.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "src/mem/families/registry.h"
#include "tarniv.h"

namespace {

namespace family = tarniv::mem::family;

// The source tree, from this file's place in it.
std::string source_dir() {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/"));
}

TEST(ModelRegistry, EveryDescribedModelIsOfferedAndDetectedAsItsType) {
    int models = 0;
    family::for_each_type([&](const family::Descriptor&, const family::TypeInfo& t) {
        if (t.model.empty()) return;
        SCOPED_TRACE(std::string(t.model));
        ++models;
        const tarniv::emu::CardModel* m = tarniv::emu::find_card_model(t.model);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type_code, t.code);
        EXPECT_EQ(m->summary, t.model_summary);
        EXPECT_EQ(m->sample, t.sample);

        tarniv::emu::Firmware firmware;
        const std::unique_ptr<tarniv::emu::VirtualCard> card = m->make(nullptr, "");
        card->insert(firmware);
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, firmware);
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(handle, &type), 0x9000);
        EXPECT_EQ(type, t.code);
        EXPECT_EQ(CT_close(handle), 0);
        card->remove(firmware);
    });
    EXPECT_GT(models, 0);
}

// Every model that keeps an image has a sample of it in the source tree (the
// chip that only answers to reset keeps none).
TEST(ModelRegistry, EveryModelThatKeepsAnImageHasASample) {
    for (const tarniv::emu::CardModel& m : tarniv::emu::card_models())
        if (m.argument.empty()) {
            EXPECT_FALSE(m.sample.empty()) << m.name;
        }
}

TEST(ModelRegistry, EverySampleLoadsIntoItsModel) {
    int samples = 0;
    for (const tarniv::emu::CardModel& m : tarniv::emu::card_models()) {
        if (m.sample.empty()) continue;
        SCOPED_TRACE(std::string(m.name));
        ++samples;
        const std::string path = source_dir() + "/" + std::string(m.sample);
        const tarniv::emu::CardChoice choice = tarniv::emu::parse_card_choice(std::string(m.name) + "=" + path);
        EXPECT_NO_THROW(EXPECT_NE(tarniv::emu::make_card(choice), nullptr));
    }
    EXPECT_GT(samples, 0);
}

}  // namespace
