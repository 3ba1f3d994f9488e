// SPDX-License-Identifier: MIT
// Running the built programs as subprocesses.
#pragma once

#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarniv::test {

struct Outcome {
    int exit_code;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/tarniv-cli.XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs `program` with `args` (no shell), stdout and stderr captured.
inline Outcome run(const std::string& program, const std::vector<std::string>& args) {
    TempDir dir;
    const std::string out = dir / "out", err = dir / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
}

inline Outcome tarniv(const std::vector<std::string>& args) { return run(TARNIV_TOOL_PATH, args); }

// Runs `program` with its standard error (only) on a terminal, as a person at
// a terminal would see it; returns what appeared on that terminal.
inline std::string run_on_terminal(const std::string& program, const std::vector<std::string>& args) {
    int master = -1;
    TempDir dir;
    const std::string out = dir / "out";
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has gone
        seen.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return seen;
}

// tarniv-emu in the background until stopped.
class EmuProcess {
public:
    EmuProcess(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path) {
        pid_ = fork();
        if (pid_ == 0) {
            std::freopen(out_path.c_str(), "w", stdout);
            std::freopen(err_path.c_str(), "w", stderr);
            std::vector<char*> argv{const_cast<char*>(TARNIV_EMU_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TARNIV_EMU_PATH, argv.data());
            _exit(127);
        }
    }
    ~EmuProcess() { stop(); }
    void signal(int sig) { kill(pid_, sig); }
    // SIGTERM and wait; the exit code.
    int stop() {
        if (pid_ <= 0) return exit_code_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_code_;
    }

private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

// Waits (up to 5 s) until `done` holds.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace tarniv::test
