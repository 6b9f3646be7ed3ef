// Writes one seed input per registered display family, from the family's
// description and its emulator's own answers: what the display sends from
// the moment the line is open, in the order the fuzz harness reads it
// (refreshes before the first read and before every fourth one).
//
//     fuzz_family_seeds DIR CODE...
//
// writes DIR/fuzz_display_CODE/seed-family for every CODE, and fails for a
// CODE that no emulator describes, so that a display family cannot go
// without its seed.
#include "emulator.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using sim::Bytes;

void append(Bytes &to, const Bytes &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

Bytes seed(const sim::Description &d)
{
    std::string error;
    auto emulator = sim::make(d.code, sim::Options{}, error);
    if (!emulator) return {};
    // The user's actions as the emulator reports them: a chord, routing
    // keys, every named key.
    std::vector<Bytes> reports{d.report};
    for (std::uint8_t dots : {0x01, 0x03, 0xC0}) {
        Bytes r;
        if (emulator->chord(dots, r)) reports.push_back(r);
    }
    for (int cell : {0, 1, d.cells - 1}) {
        Bytes r;
        if (emulator->routing(cell, r)) reports.push_back(r);
    }
    for (const auto &[name, what] : emulator->keys()) {
        Bytes r;
        if (emulator->key(name, r)) reports.push_back(r);
    }
    Bytes out = d.speaksFirst;
    append(out, d.answer);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i % 4 == 0) append(out, d.refreshAnswer);
        append(out, reports[i]);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR CODE...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string code = argv[i];
        const auto &known = sim::families();
        auto it = known.find(code);
        if (it == known.end() || it->second.description.code.empty()) {
            std::fprintf(stderr, "%s: display family '%s' has no emulator with a description in sim/%s/\n", argv[0],
                         code.c_str(), code.c_str());
            status = 1;
            continue;
        }
        const Bytes bytes = seed(it->second.description);
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / ("fuzz_display_" + code);
        std::filesystem::create_directories(dir);
        std::ofstream file(dir / "seed-family", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], (dir / "seed-family").c_str());
            status = 1;
        }
    }
    return status;
}
