// SPDX-License-Identifier: MIT
// The tarniv command's argument parsing: its own main (renamed at build time)
// over any argument list. Options that reach outside the process (a reader
// port, a virtual reader, files to read or write) are left out of the lists,
// so each run parses, converts numbers and hex, and ends at the first need of
// a reader. Output goes nowhere; a crash or a sanitizer report is the finding.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int tarniv_tool_main(int argc, char** argv);

namespace {

bool reaches_outside(const std::string& arg) {
    if (arg.empty() || arg[0] != '-') return false;
    static const char* const kOutside[] = {"port", "virtual", "in", "out", "image", "link", "save", "help", "version"};
    for (const char* word : kOutside)
        if (arg.find(word) != std::string::npos) return true;
    // Short options could stand for any of them.
    return arg.size() >= 2 && arg[1] != '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Arguments are separated by zero bytes.
    std::vector<std::string> args{"tarniv"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 24; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty()) args.push_back(current);
    for (size_t i = 1; i < args.size(); ++i)
        if (reaches_outside(args[i])) return 0;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    static FILE* sink = std::fopen("/dev/null", "w");
    FILE* out = stdout;
    FILE* err = stderr;
    static std::stringstream discard;
    std::streambuf* cout_buffer = std::cout.rdbuf(discard.rdbuf());
    std::streambuf* cerr_buffer = std::cerr.rdbuf(discard.rdbuf());
    stdout = sink;
    stderr = sink;
    tarniv_tool_main(static_cast<int>(args.size()), argv.data());
    std::fflush(sink);
    stdout = out;
    stderr = err;
    std::cout.rdbuf(cout_buffer);
    std::cerr.rdbuf(cerr_buffer);
    discard.str("");
    return 0;
}
