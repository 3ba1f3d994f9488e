// SPDX-License-Identifier: MIT
// Test fixtures: a virtual reader served on a real pseudo-terminal, reached by
// the library through its ordinary serial or key-device path.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"

namespace tarniv::test {

using emu::Block;
using emu::Bytes;
using emu::Response;

// A reader whose answers a test scripts (or the default firmware when none).
class Reader {
public:
    // `key`: the USB key number. The open-mode table is one for the whole
    // machine, so tests outside tests/usb (which run beside it) use a key of
    // their own, 8, that the USB tests never mark exclusive.
    explicit Reader(emu::LinkFormat format = emu::LinkFormat::kSerial,
                    std::function<Response(const Bytes&)> script = nullptr, int key = 3);
    ~Reader();

    emu::PtyServer& server() { return *server_; }
    emu::Firmware& firmware() { return firmware_; }
    const std::string& path() const { return server_->slave_path(); }

    // Serial: CT_open on the pty path at 9600 baud, even parity.
    // USB: links zqkey<key> in a private TARNIV_DEVICE_DIR and opens "usb<key>" with `mode`.
    int open(int mode = 1);

    // USB: the port name ("usb<key>") and the directory holding the device link.
    std::string usb_name() const { return "usb" + std::to_string(key_); }
    const std::string& device_dir() const { return device_dir_; }

    // The commands the reader has received so far.
    std::vector<Bytes> commands() const;

private:
    emu::Firmware firmware_;
    std::unique_ptr<emu::Responder> scripted_;
    std::unique_ptr<emu::PtyServer> server_;
    emu::LinkFormat format_;
    int key_ = 3;
    std::string device_dir_;
};

// A reply block: data then the status word.
inline Block answer(const Bytes& data, uint16_t status) { return emu::reply_block(data, status); }
inline Response just(const Bytes& data, uint16_t status) { return {answer(data, status)}; }

}  // namespace tarniv::test
