// SPDX-License-Identifier: MIT
#include "emu/cards/registry.h"

#include <stdexcept>

#include "emu/cards/at1608.h"
#include "emu/cards/at88.h"
#include "emu/cards/dataflash.h"
#include "emu/cards/generic_sync_card.h"
#include "emu/cards/processor_card.h"
#include "emu/cards/sle4428.h"
#include "emu/cards/sle4442.h"
#include "emu/cards/two_wire_eeprom.h"
#include "emu/cards/type11.h"
#include "emu/cards/type12.h"
#include "src/mem/families/registry.h"

namespace tarniv::emu {

namespace {

// A processor card: the slot of the reader's processor-card commands.
class ProcessorSlotCard : public VirtualCard {
public:
    explicit ProcessorSlotCard(std::shared_ptr<ProcessorCard> card) : card_(std::move(card)) {}
    void insert(Firmware& firmware) override { firmware.insert_card(card_); }
    void remove(Firmware& firmware) override { firmware.remove_card(); }
    CardImage to_image(Firmware&) const override { return card_->to_image(); }  // the card locks itself
    bool is_processor() const override { return true; }

private:
    std::shared_ptr<ProcessorCard> card_;
};

// A synchronous card on the contact lines. Its state changes on the server
// thread, under the microprogram engine's lock; copies take that lock too.
template <class Card>
class ContactSlotCard : public VirtualCard {
public:
    explicit ContactSlotCard(std::shared_ptr<Card> card) : card_(std::move(card)) {}
    void insert(Firmware& firmware) override { firmware.insert_contact_card(card_); }
    void remove(Firmware& firmware) override { firmware.remove_contact_card(); }
    CardImage to_image(Firmware& firmware) const override {
        if constexpr (requires(const Card& c) { c.to_image(); }) {
            auto lock = firmware.microprogram().hold();
            return card_->to_image();
        } else {
            (void)firmware;
            throw std::invalid_argument("this card model keeps no image");
        }
    }
    bool has_image() const override { return requires(const Card& c) { c.to_image(); }; }

private:
    std::shared_ptr<Card> card_;
};

std::unique_ptr<VirtualCard> make_processor(const CardImage* image, const std::string&) {
    auto card = image != nullptr ? std::make_shared<ProcessorCard>(*image) : std::make_shared<ProcessorCard>();
    return std::make_unique<ProcessorSlotCard>(std::move(card));
}

// Every contact-card model with a default constructor, a constructor from an
// image and to_image() fits this one factory.
template <class Card>
std::unique_ptr<VirtualCard> make_contact(const CardImage* image, const std::string&) {
    auto card = image != nullptr ? std::make_shared<Card>(*image) : std::make_shared<Card>();
    return std::make_unique<ContactSlotCard<Card>>(std::move(card));
}

// The 128-bit chip with its second factory header; an image names its own.
std::unique_ptr<VirtualCard> make_type13(const CardImage* image, const std::string&) {
    auto card = image != nullptr ? std::make_shared<Type12Card>(*image) : std::make_shared<Type12Card>(true);
    return std::make_unique<ContactSlotCard<Type12Card>>(std::move(card));
}

// The AT88 protected cards: one model per geometry; an image names its own.
template <At88Card::Geometry G>
std::unique_ptr<VirtualCard> make_at88(const CardImage* image, const std::string&) {
    auto card = image != nullptr ? std::make_shared<At88Card>(*image) : std::make_shared<At88Card>(G);
    if (card->geometry() != G) throw std::invalid_argument("the image is of the other AT88 geometry");
    return std::make_unique<ContactSlotCard<At88Card>>(std::move(card));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "A213" or "A2131091": the answer to reset in the order the card sends it (a
// two-byte header gets 10 91 after it).
std::unique_ptr<VirtualCard> make_generic(const CardImage* image, const std::string& argument) {
    if (image != nullptr) throw std::invalid_argument("a generic card keeps no image");
    const std::string hex = argument.size() == 4 ? argument + "1091" : argument;
    GenericSyncCard::Answer answer{};
    if (hex.size() != 8) throw std::invalid_argument("generic=HEX takes 4 or 8 hex digits, e.g. A2131091");
    for (size_t i = 0; i < 4; ++i) {
        const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) throw std::invalid_argument("generic=HEX takes 4 or 8 hex digits, e.g. A2131091");
        answer[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return std::make_unique<ContactSlotCard<GenericSyncCard>>(std::make_shared<GenericSyncCard>(answer));
}

using MakeCard = std::unique_ptr<VirtualCard> (*)(const CardImage*, const std::string&);

// The model class of every memory-card type that has one; the rest of a
// model (name, summary, sample) is its type's descriptor.
struct ModelClass {
    uint8_t type;
    MakeCard make;
};
constexpr ModelClass kModelClasses[] = {
    {10, &make_contact<Sle4442Card>},
    {9, &make_contact<Sle4428Card>},
    {11, &make_contact<Type11Card>},
    {12, &make_contact<Type12Card>},
    {13, &make_type13},
    {21, &make_contact<At1608Card>},
    {19, &make_contact<Eeprom24c64Card>},
    {8, &make_contact<Eeprom24c16Card>},
    {20, &make_contact<DataFlashCard>},
    {15, &make_at88<At88Card::Geometry::kWords1568>},
    {18, &make_at88<At88Card::Geometry::kBytes16384>},
};

constexpr MakeCard model_class(uint8_t type) {
    for (const ModelClass& m : kModelClasses)
        if (m.type == type) return m.make;
    return nullptr;
}

// A class for every type whose descriptor names a model, and none for another.
constexpr bool models_bound() {
    bool ok = true;
    mem::family::for_each_type([&](const mem::family::Descriptor&, const mem::family::TypeInfo& t) {
        ok = ok && t.model.empty() == (model_class(t.code) == nullptr);
    });
    for (const ModelClass& m : kModelClasses) {
        const mem::family::TypeInfo* t = mem::family::type_info(m.type);
        ok = ok && t != nullptr && !t->model.empty();
    }
    return ok;
}
static_assert(models_bound(), "a type's descriptor names a model without a class, or a class has no such type");

}  // namespace

const std::vector<CardModel>& card_models() {
    // The processor card, every memory-card model in registry order, and the
    // chip that only answers to reset.
    static const std::vector<CardModel> models = [] {
        std::vector<CardModel> v;
        v.push_back({"processor", "T=0 processor card with one transparent file", "", &make_processor, -1,
                     "tools/samples/processor.txt"});
        mem::family::for_each_type([&](const mem::family::Descriptor&, const mem::family::TypeInfo& t) {
            if (!t.model.empty()) v.push_back({t.model, t.model_summary, "", model_class(t.code), t.code, t.sample});
        });
        v.push_back({"generic", "synchronous chip that only answers to reset (generic=HEX)", "HEX", &make_generic});
        return v;
    }();
    return models;
}

const CardModel* find_card_model(std::string_view name) {
    for (const CardModel& m : card_models())
        if (m.name == name) return &m;
    return nullptr;
}

CardChoice parse_card_choice(const std::string& text) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    CardChoice choice;
    choice.model = find_card_model(name);
    if (choice.model == nullptr) {
        std::string known;
        for (const CardModel& m : card_models()) known += (known.empty() ? "" : ", ") + std::string(m.name);
        throw std::invalid_argument("unknown card '" + name + "' (known: " + known + ")");
    }
    if (eq != std::string::npos) choice.argument = text.substr(eq + 1);
    if (!choice.model->argument.empty() && choice.argument.empty())
        throw std::invalid_argument("card '" + name + "' needs " + name + "=" + std::string(choice.model->argument));
    return choice;
}

namespace {

// A model made from an image; what it did not read is refused as unknown.
std::unique_ptr<VirtualCard> make_from(const CardChoice& choice, const CardImage& image) {
    std::unique_ptr<VirtualCard> card = choice.model->make(&image, "");
    image.refuse_unread();
    return card;
}

}  // namespace

std::unique_ptr<VirtualCard> make_card(const CardChoice& choice, const CardImage* image) {
    if (choice.takes_image() && !choice.argument.empty() && image == nullptr) {
        CardImage loaded;
        try {
            loaded = load_card_image(choice.argument);
            return make_from(choice, loaded);
        } catch (const ImageError& e) {
            throw e.in_file(choice.argument);
        }
    }
    if (image != nullptr && choice.takes_image()) return make_from(choice, *image);
    return choice.model->make(image, choice.argument);
}

std::unique_ptr<VirtualCard> make_card(const CardChoice& choice, ImageFile& file) {
    std::unique_ptr<VirtualCard> card;
    try {
        card = file.exists() ? make_from(choice, file.image()) : choice.model->make(nullptr, "");
    } catch (const ImageError& e) {
        throw e.in_file(file.path());
    }
    // What the card holds now is what the file holds: saving it unchanged writes nothing.
    if (card->has_image() && file.exists()) {
        Firmware idle;
        file.set_baseline(card->to_image(idle));
    }
    return card;
}

}  // namespace tarniv::emu
