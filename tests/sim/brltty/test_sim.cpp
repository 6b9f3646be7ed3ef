// BRLTTY, whose drivers were written against the real displays, as the host
// of each virtual display that stands for a real device: it must detect the
// display with its cell count, show its start-up message ("BRLTTY 6.5") in
// the first cells, and receive the key the script presses. Each case runs
// taktilo-sim and brltty as processes of their own, with their own link,
// logs and directories, bounded in time and killed by pid.
#include "child.h"
#include "sandbox.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Child;
using testsupport::read_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// BRLTTY takes a while to start, to detect some families and to show its
// message; a loaded machine takes longer.
constexpr auto caseLimit = 40s;

std::string find_brltty()
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/bin:/usr/sbin:/bin:/sbin";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/brltty";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// One cell as Unicode braille: U+2800 plus the dots, bit n-1 for dot n.
std::string braille(std::uint8_t dots)
{
    const unsigned code = 0x2800u + dots;
    std::string s;
    s += static_cast<char>(0xE0 | (code >> 12));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
    return s;
}

// "BRLTTY 6.5" in North American Braille Computer Code, the text table the
// cases give BRLTTY: capitals are the letters with dot 7, digits the
// letters a to j one row lower, the full stop dots 4-6.
std::string nabcc_banner()
{
    const std::uint8_t D7 = 0x40;
    const std::uint8_t b = 0x03, r = 0x17, l = 0x07, t = 0x1E, y = 0x3D;
    const std::uint8_t six = 0x16, five = 0x22, stop = 0x28;
    std::string s;
    for (std::uint8_t d : {std::uint8_t(b | D7), std::uint8_t(r | D7), std::uint8_t(l | D7), std::uint8_t(t | D7),
                           std::uint8_t(t | D7), std::uint8_t(y | D7), std::uint8_t(0), six, stop, five})
        s += braille(d);
    return s;
}

struct Pair {
    const char *family;  // taktilo-sim's
    const char *model;
    const char *code;    // BRLTTY's driver
    int cells;
    const char *action;  // the script's key
    const char *keyLog;  // what BRLTTY's log shows for it (a regular expression)
    std::vector<std::string> options;
    const char *suffix = "";  // in the case's name, beside another case of the model
};

void PrintTo(const Pair &p, std::ostream *out) { *out << p.family << " " << p.model; }

// The routing key over cell 3, which BRLTTY counts from 1.
constexpr const char *routing = "routing 3";
constexpr const char *routingLog = R"(brl key press: RoutingKey1?\.4 )";

const Pair pairs[] = {
    {"eu", "20", "eu", 20, routing, routingLog, {"-B", "protocol=clio"}},
    {"eu", "40", "eu", 40, routing, routingLog, {"-B", "protocol=clio"}},
    {"eu", "80", "eu", 80, routing, routingLog, {"-B", "protocol=clio"}},
    {"al", "ABT320", "al", 20, routing, routingLog, {}},
    {"al", "ABT340", "al", 40, routing, routingLog, {}},
    {"al", "ABT340 Desktop", "al", 40, routing, routingLog, {}},
    {"al", "ABT380", "al", 80, routing, routingLog, {}},
    {"al", "ABT380 Twin Space", "al", 80, routing, routingLog, {}},
    {"al", "Alva Delphi 40", "al", 40, routing, routingLog, {}},
    {"al", "Alva Delphi 80", "al", 80, routing, routingLog, {}},
    {"va", "40", "bm", 40, routing, routingLog, {}},
    {"va", "80", "bm", 80, routing, routingLog, {}},
    {"va", "old40", "bm", 40, routing, routingLog, {}},
    // The Vario's key state bits 0 to 5 are its display keys 1 to 6.
    {"va", "40", "bm", 40, "key key2", R"(brl key press: Display2 )", {}, "_key2"},
    {"va", "80", "bm", 80, "key key5", R"(brl key press: Display5 )", {}, "_key5"},
    {"ht", "brlwave", "ht", 40, routing, routingLog, {}},
    {"ht", "ht40", "ht", 40, routing, routingLog, {}},
    {"ht", "ht80", "ht", 80, routing, routingLog, {}},
    {"cb", "0x00", "cb", 20, routing, routingLog, {}},
    {"cb", "0x01", "cb", 40, routing, routingLog, {}},
    {"cb", "0x02", "cb", 80, routing, routingLog, {}},
    {"cb", "0x07", "cb", 20, routing, routingLog, {}},
    {"cb", "0x08", "cb", 40, routing, routingLog, {}},
    {"cb", "0x09", "cb", 80, routing, routingLog, {}},
    // BRLTTY's EcoBraille driver gives commands, not key events: the help
    // key enters its help display.
    {"ec", "ECO20", "ec", 20, "key help", R"(command: 000031 \(HELP)", {}},
    {"ec", "ECO40", "ec", 40, "key help", R"(command: 000031 \(HELP)", {}},
    {"ec", "ECO80", "ec", 80, "key help", R"(command: 000031 \(HELP)", {}},
    {"bn", "40", "bn", 40, routing, routingLog, {}},
    {"bn", "32", "bn", 32, routing, routingLog, {}},
};

class BrlttyHost : public ::testing::TestWithParam<Pair> {};

TEST_P(BrlttyHost, DetectsShowsAndReceivesKeys)
{
    const std::string brltty = find_brltty();
    if (brltty.empty()) GTEST_SKIP() << "brltty is not installed (scripts/install-deps installs it)";
    const Pair &p = GetParam();
    testsupport::Sandbox sandbox;
    const std::string dir = sandbox.path();
    const std::string link = dir + "/display";
    const std::string log = dir + "/brltty.log";
    const std::string shown = dir + "/sim.out";

    // The key goes once BRLTTY has shown its message for a while; the
    // device stays until the case stops it.
    sandbox.write("keys.script", std::string("expect-refreshes 1 20000\nwait 1500\n") + p.action + "\nwait 60000\n");
    Child sim(TAKTILO_SIM_BINARY,
              {p.family, "--model", p.model, "--link", link, "--script", dir + "/keys.script", "--log", dir + "/sim.log"},
              shown, dir + "/sim.err");
    ASSERT_TRUE(sim.started());
    for (auto end = Clock::now() + 5s; !fs::is_symlink(link) && Clock::now() < end;) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::is_symlink(link)) << read_file(dir + "/sim.err");

    std::vector<std::string> args{"-n", "-e", "-b", p.code, "-d", "serial:" + link, "-s", "no", "-x", "no",
                                  "-N", "-f", "/dev/null", "-t", "en-nabcc", "-L", log,
                                  "-l", "debug,inpkts,outpkts,brlkeys,brldrv", "-P", dir + "/brltty.pid", "-U", dir,
                                  "-W", dir};
    args.insert(args.end(), p.options.begin(), p.options.end());
    Child host(brltty, args, dir + "/brltty.out", dir + "/brltty.err");
    ASSERT_TRUE(host.started());

    const std::string dimensions = "Braille Display Dimensions: " + std::to_string(p.cells) + " columns, 1 row";
    const std::regex key(p.keyLog);
    // The message in the first cells: right after the line's prefix or
    // after the status cells.
    const std::string banner = nabcc_banner();
    bool detected = false, showed = false, keyed = false;
    for (auto end = Clock::now() + caseLimit; !(detected && showed && keyed) && Clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        const std::string hostLog = read_file(log);
        const std::string display = read_file(shown);
        detected = hostLog.find(dimensions) != std::string::npos;
        showed = display.find("] " + banner) != std::string::npos || display.find("| " + banner) != std::string::npos;
        keyed = std::regex_search(hostLog, key);
    }
    host.stop();
    sim.stop();
    const std::string hostLog = read_file(log);
    EXPECT_TRUE(detected) << "no \"" << dimensions << "\" in BRLTTY's log:\n" << hostLog;
    EXPECT_TRUE(showed) << "the display did not show " << banner << ":\n" << read_file(shown);
    EXPECT_TRUE(keyed) << "no key event /" << p.keyLog << "/ in BRLTTY's log:\n" << hostLog;
}

std::string pair_name(const ::testing::TestParamInfo<Pair> &info)
{
    std::string name = std::string(info.param.family) + "_" + info.param.model + info.param.suffix;
    for (auto &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(RealDevices, BrlttyHost, ::testing::ValuesIn(pairs), pair_name);

}  // namespace
