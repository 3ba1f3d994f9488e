// SPDX-License-Identifier: MIT
// The cards of a virtual reader as tarniv-emu and the tool's --virtual choose
// them: a faulty image is refused with its file and the line at fault,
// whichever way the image was given and whether the text or the card model
// refused it; the image rules of the two programs stay apart where they differ.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/cards/registry.h"
#include "emu/setup/reader_setup.h"
#include "tests/emu_image/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarniv::emu;

// The image of a fresh card of `model` with the line "NAME VALUE": in place
// of the card's own NAME line, else right after the type line. Its line number
// goes to `line`.
std::string fresh_image_with(const std::string& model, const std::string& name, const std::string& value, int* line) {
    Firmware idle;
    const std::string text = format_card_image(make_card(parse_card_choice(model))->to_image(idle));
    std::istringstream in(text);
    std::string out, l;
    int type_line = 0;
    *line = 0;
    std::vector<std::string> lines;
    while (std::getline(in, l)) lines.push_back(l);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("type ", 0) == 0) type_line = static_cast<int>(i) + 1;
        if (lines[i].rfind(name + " ", 0) == 0) {
            lines[i] = name + " " + value;
            *line = static_cast<int>(i) + 1;
        }
    }
    if (*line == 0) {
        lines.insert(lines.begin() + type_line, name + " " + value);
        *line = type_line + 1;
    }
    for (const std::string& s : lines) out += s + "\n";
    return out;
}

TEST(ReaderSetup, AFaultyImageNamesItsFileAndLine) {
    const struct {
        const char *model, *name, *value, *reason;
    } cases[] = {
        // The card models' own limits: the line is that of the entry they name.
        {"sle4442", "counter", "9", "field 'counter' has three attempt bits (0 to 0x07)"},
        {"at88-1568", "fuse", "5", "field 'fuse' is 1 (intact) or 0 (blown)"},
        {"at1608", "fuses", "0x09", "field 'fuses' has three fuse bits (0 to 0x07)"},
        {"dataflash", "erased_from", "600000", "field 'erased_from' is at most 540672"},
        {"24c64", "write_cycle_us", "20000000", "field 'write_cycle_us' is at most 10000000 (10 s)"},
        {"processor", "atr", "3B0", "field 'atr' is 1 to 33 bytes of hex digits"},
        // An entry no model reads, and a fault of the text itself.
        {"type11", "speed", "3", "unknown field 'speed' for a type11 card"},
        {"type12", "note", "1 2", "a field has one value"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        int line = 0;
        const std::string path = (dir.path / (std::string(c.model) + ".txt")).string();
        std::ofstream(path) << fresh_image_with(c.model, c.name, c.value, &line);
        const std::string want = path + ": line " + std::to_string(line) + ": " + c.reason;
        // The tool's --virtual CARD=IMAGE, tarniv-emu's --card TYPE=IMAGE, and
        // tarniv-emu's --image FILE (whose type line picks the model).
        ReaderChoices tool;
        tool.cards = {std::string(c.model) + "=" + path};
        tool.create_named = false;
        ReaderChoices emu_card;
        emu_card.cards = tool.cards;
        ReaderChoices emu_image;
        emu_image.image = path;
        for (const ReaderChoices& choices : {tool, emu_card, emu_image}) {
            try {
                ReaderSetup setup(choices);
                ADD_FAILURE() << "accepted";
            } catch (const ImageError& e) {
                EXPECT_EQ(e.line, line);
                EXPECT_EQ(e.file, path);
                EXPECT_EQ(e.reason, c.reason);
                EXPECT_EQ(std::string(e.what()), want);
            }
        }
    }
}

TEST(ReaderSetup, WhereTheProgramsDifferTheirRulesStayApart) {
    ScratchDir dir;
    const std::string missing = (dir.path / "new.txt").string();

    // The tool refuses a missing image; tarniv-emu takes it for a fresh card
    // and makes the file when it saves.
    ReaderChoices tool;
    tool.cards = {"sle4442=" + missing};
    tool.create_named = false;
    EXPECT_THROW(ReaderSetup{tool}, ImageError);
    EXPECT_FALSE(fs::exists(missing));
    {
        ReaderChoices emu;
        emu.cards = {"sle4442=" + missing};
        ReaderSetup setup(emu);
        Firmware firmware;
        setup.insert(firmware);
        const auto saved = setup.save(firmware);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_TRUE(saved[0].written);
        EXPECT_EQ(saved[0].path, missing);
    }
    ASSERT_TRUE(fs::exists(missing));

    // A card read from its image and left as it was writes nothing, even
    // where the file is not spelled the way a save would spell it.
    const std::string spelled = slurp(missing) + "# a note of the user's\n";
    std::ofstream(missing) << spelled;
    for (const bool save_named : {true, false}) {
        ReaderChoices choices = tool;
        choices.save_named = save_named;
        ReaderSetup setup(choices);
        Firmware firmware;
        const auto saved = setup.save(firmware);
        EXPECT_EQ(saved.size(), save_named ? 1u : 0u);
        for (const auto& s : saved) EXPECT_FALSE(s.written);
        EXPECT_EQ(slurp(missing), spelled);
    }

    // --image without a card that keeps images, missing: nothing says what it holds.
    ReaderChoices no_model;
    no_model.image = (dir.path / "none.txt").string();
    no_model.save_image = true;
    EXPECT_THROW(ReaderSetup{no_model}, ImageError);
    EXPECT_FALSE(fs::exists(dir.path / "none.txt"));

    // Choices that make no reader.
    const struct {
        std::vector<std::string> cards;
        bool save;
    } refused[] = {{{"sle4442", "sle4428"}, false}, {{"processor", "processor"}, false}, {{"sle4442"}, true},
                   {{"nosuchcard"}, false}};
    for (const auto& r : refused) {
        ReaderChoices choices;
        choices.cards = r.cards;
        choices.save_image = r.save;
        EXPECT_THROW(ReaderSetup{choices}, std::invalid_argument) << r.cards[0];
    }
}

}  // namespace
