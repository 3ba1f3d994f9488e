#include "emu/cards/memory_cards.h"

#include <cstdio>
#include <filesystem>

#include "emu/cards/sle4428.h"
#include "emu/cards/sle4442.h"

namespace tarniv::emu {

namespace {

template <class Card>
std::unique_ptr<MemoryCardSlot> make(Firmware& firmware, const std::string& path) {
    auto card = path.empty() || !std::filesystem::exists(path) ? std::make_unique<Card>()
                                                                : std::make_unique<Card>(load_card_image(path));
    Card* model = card.get();
    return std::make_unique<MemoryCardSlot>(firmware, std::move(card), [model] { return model->to_image(); }, path);
}

std::string model_of(const std::string& spec) { return spec.substr(0, spec.find('=')); }
std::string path_of(const std::string& spec) {
    const size_t eq = spec.find('=');
    return eq == std::string::npos ? std::string() : spec.substr(eq + 1);
}

}  // namespace

MemoryCardSlot::MemoryCardSlot(Firmware& firmware, std::unique_ptr<ContactCard> card, std::function<CardImage()> image,
                               std::string path)
    : firmware_(firmware), card_(std::move(card)), image_(std::move(image)), path_(std::move(path)) {
    firmware_.microprogram().insert(card_.get());
}

MemoryCardSlot::~MemoryCardSlot() {
    try {
        save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarniv-emu: card image not saved: %s\n", e.what());
    }
    firmware_.microprogram().remove();
}

void MemoryCardSlot::save() {
    if (path_.empty()) return;
    CardImage image;
    {
        auto lock = firmware_.microprogram().hold();
        image = image_();
    }
    save_card_image(path_, image);
}

bool is_memory_card(const std::string& spec) {
    const std::string model = model_of(spec);
    return model == Sle4442Card::kTypeName || model == Sle4428Card::kTypeName;
}

std::unique_ptr<MemoryCardSlot> insert_memory_card(const std::string& spec, Firmware& firmware) {
    const std::string model = model_of(spec), path = path_of(spec);
    if (model == Sle4442Card::kTypeName) return make<Sle4442Card>(firmware, path);
    if (model == Sle4428Card::kTypeName) return make<Sle4428Card>(firmware, path);
    return nullptr;
}

}  // namespace tarniv::emu
