// SPDX-License-Identifier: MIT
// A real serial server in front of the virtual reader's pseudo-terminal:
// ser2net, started here in the foreground on loopback with a configuration
// of our own (no banner, 9600e81, a raw and a telnet(rfc2217) accepter), and
// stopped on every way out of the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "emu/cards/processor_card.h"
#include "emu/cards/sle4442.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "net/delay_proxy.h"
#include "net/sessions.h"

using namespace nettest;

namespace {

constexpr const char* kSer2net = "/usr/sbin/ser2net";

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

bool accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// ser2net on `device` for as long as the object lives.
class Ser2net {
public:
    Ser2net(const std::string& device, uint16_t raw, uint16_t telnet) {
        char dir[] = "/tmp/tarniv-ser2net-XXXXXX";
        dir_ = mkdtemp(dir);
        config_ = dir_ + "/ser2net.yaml";
        std::ofstream(config_) << "%YAML 1.1\n---\n"
                               << "connection: &raw\n"
                               << "  accepter: tcp,127.0.0.1," << raw << "\n"
                               << "  connector: serialdev," << device << ",9600e81,local\n"
                               << "  options:\n    kickolduser: false\n"
                               << "connection: &telnet\n"
                               << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << telnet << "\n"
                               << "  connector: serialdev," << device << ",9600e81,local\n"
                               << "  options:\n    kickolduser: false\n";
        const std::string log = dir_ + "/ser2net.log";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
            if (freopen(log.c_str(), "w", stderr) == nullptr) _exit(126);
            execl(kSer2net, kSer2net, "-n", "-d", "-u", "-c", config_.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500 && !(up_ = accepts(raw) && accepts(telnet)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Ser2net() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::remove(config_.c_str());
        std::remove((dir_ + "/ser2net.log").c_str());
        rmdir(dir_.c_str());
    }
    bool up() const { return up_; }

private:
    std::string dir_, config_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// ser2net lets go of the device a little after a client has gone, and a
// client of the other accepter meanwhile finds it busy: wait until `name`
// answers an identification.
bool served(const std::string& name) {
    for (int i = 0; i < 50; ++i) {
        const int h = CT_open(name.c_str(), 9600, 'E');
        unsigned char length = 0, reply[255];
        const bool answered = h != -1 && CT_version(h, &length, reply) == kOk;
        if (h != -1) CT_close(h);
        if (answered) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

TEST(Ser2net, CardsThroughARawAndATelnetAccepter) {
    if (access(kSer2net, X_OK) != 0) GTEST_SKIP() << "ser2net is not installed (./run installs it)";
    tarniv::emu::Sle4442Card card;
    card.set_code({0x12, 0x34, 0x56});
    tarniv::emu::Firmware firmware;
    firmware.microprogram().insert(&card);
    firmware.insert_card(std::make_shared<tarniv::emu::ProcessorCard>());
    {
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, firmware);
        const uint16_t raw = free_port(), telnet = free_port();
        Ser2net ser2net(server.slave_path(), raw, telnet);
        ASSERT_TRUE(ser2net.up());
        for (bool rfc2217 : {false, true}) {
            SCOPED_TRACE(rfc2217 ? "telnet(rfc2217)" : "raw");
            const uint16_t port = rfc2217 ? telnet : raw;
            ASSERT_TRUE(served(name_of(rfc2217, port)));
            memory_card_session(name_of(rfc2217, port));
            processor_card_session(name_of(rfc2217, port));
            // The same through a proxy that holds every chunk back 100 ms each way.
            DelayProxy slow(port, 100);
            processor_card_session(name_of(rfc2217, slow.port()));
        }
    }
    firmware.microprogram().remove();
}
