// SPDX-License-Identifier: MIT
#include "support/virtual_reader.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "tarniv.h"

namespace tarniv::test {

Reader::Reader(emu::LinkFormat format, std::function<Response(const Bytes&)> script, int key)
    : format_(format), key_(key) {
    emu::Responder* responder = &firmware_;
    if (script) {
        scripted_ = std::make_unique<emu::FunctionResponder>(std::move(script));
        responder = scripted_.get();
    }
    server_ = std::make_unique<emu::PtyServer>(format, *responder);
    if (format == emu::LinkFormat::kUsb) {
        char tmpl[] = "/tmp/tarniv-dev.XXXXXX";
        device_dir_ = mkdtemp(tmpl);
        std::filesystem::create_symlink(server_->slave_path(), device_dir_ + "/zqkey" + std::to_string(key_));
        setenv("TARNIV_DEVICE_DIR", device_dir_.c_str(), 1);
    }
}

Reader::~Reader() {
    server_.reset();
    if (!device_dir_.empty()) std::filesystem::remove_all(device_dir_);
}

int Reader::open(int mode) {
    if (format_ == emu::LinkFormat::kUsb) {
        setenv("TARNIV_DEVICE_DIR", device_dir_.c_str(), 1);
        return CT_open(usb_name().c_str(), mode, 0);
    }
    return CT_open(path().c_str(), 9600, 'E');
}

std::vector<Bytes> Reader::commands() const {
    std::vector<Bytes> out;
    for (const auto& e : server_->exchanges()) out.push_back(e.command);
    return out;
}

}  // namespace tarniv::test
