// A display that answers the start-up handshake with garbage, or with half
// an answer. initbrl fails with its text (or succeeds, for displays without
// a handshake), takes no longer than its pauses and repetitions allow, asks
// as often as it says, and lets go of the line.
#include "descriptors.h"
#include "families.h"
#include "va_frames.h"
#include "waits.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <gtest/gtest.h>

namespace {

using testsupport::Bytes;
using testsupport::ms_since;
using Clock = std::chrono::steady_clock;

struct Case {
    const char *code;
    const char *name;
    Bytes unasked;     // sent by the display once the line is open
    Bytes answer;      // sent in answer to each request
    char result;
    const char *text;  // "%s" stands for the device; "" is the untouched text of a fresh plug-in
    int minMs, maxMs;
    int minRequests, maxRequests;
};

std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.code << " " << c.name; }

Bytes cut(Bytes bytes, std::size_t keep)
{
    bytes.resize(keep);
    return bytes;
}

Bytes vario_garbage()
{
    Bytes answer = testsupport::vario_frames::identity_answer('4');
    answer[1] = 0x85;  // not the identity answer's second byte
    return answer;
}

const Case cases[] = {
    // The identity answer with a wrong checksum (A7 is right), which is
    // refused; half of it, which never ends. Five requests of ten 100 ms polls.
    {"eu", "garbage", {}, {0x01, 0x05, 'S', 'I', 'N', 'B', '4', 0x80, 0x00, 0x04}, 0,
     "No answer from the EuroBraille display on %s", 5000, 9000, 5, 5},
    {"eu", "half", {}, {0x01, 0x05, 'S', 'I', 'N'}, 0, "No answer from the EuroBraille display on %s", 5000, 9000, 5,
     5},
    // One request at once; bytes that cannot begin an identity end the
    // detection as soon as they come, three bytes of one wait out the
    // second its rest may take (less the clock's millisecond).
    {"al", "garbage", {0x1B, 'I', 'D', '>', 0x01}, {}, 0, "Unable to detect ALVA", 0, 1000, 1, 1},
    {"al", "half", {0x1B, 'I', 'D'}, {}, 0, "Unable to detect ALVA", 990, 2000, 1, 1},
    // Six queries, each waiting its 500 ms for an answer that never
    // completes, the next one asked at once; no text of the driver's own.
    {"va", "garbage", {}, vario_garbage(), 0, "", 3000, 6000, 6, 6},
    {"va", "half", {}, cut(testsupport::vario_frames::identity_answer('4'), 9), 0, "", 3000, 6000, 6, 6},
    // The model byte: one not in the table, or none within the second the
    // driver waits for it; the display is asked for it once, at the open.
    {"cb", "garbage", {0x03}, {}, 0, "Unknwown model: 3", 0, 1000, 1, 1},
    {"cb", "half", {}, {}, 0, "Error detecting model", 1000, 2500, 1, 1},
    // Five queries at once after the open, each waiting out its 100 ms.
    {"ec", "garbage", {}, {0x10, 0x02, 0xF1, 0, 0, 0, 0, 0, 0}, 0, "No answer from the EcoBraille display on %s", 498,
     2000, 5, 5},
    {"ec", "half", {}, {0x10, 0x02}, 0, "No answer from the EcoBraille display on %s", 498, 2000, 5, 5},
    // One query at once: an answer that begins wrong ends the open at once,
    // a short one waits out the three seconds its rest may take.
    {"bn", "garbage", {}, {0x85, 0x00, 0x28}, 0, "Bad display type", 0, 1000, 1, 1},
    {"bn", "half", {}, {0x86, 0x00}, 0, "Error reading from display", 2990, 4500, 1, 1},
    // A wrong acknowledgement is refused as soon as its four bytes are there.
    {"he", "garbage", {}, {0x1B, 0x23, 0x41, 0x32}, 0, "Bad acknowledgement string", 0, 1500, 1, 1},
    // Half of it waits out the 100 ms (less the clock's millisecond).
    {"he", "half", {}, {0x1B, 0x23, 0x41}, 0, "Error reading from display", 99, 1500, 1, 1},
    // The reset at once, whose answer never comes within its second: key
    // bytes without the answer's FE, or FE without the identity after it.
    {"ht", "garbage", {0x80, 0x00, 0xFF, 0x1B}, {0x83, 0x45}, 0, "No answer from the Handy Tech display on %s", 990,
     2000, 1, 1},
    {"ht", "half", {}, {0xFE}, 0, "No answer from the Handy Tech display on %s", 990, 2000, 1, 1},
    // Without a handshake, whatever the display sends does not matter.
    {"mn", "garbage", {0x80, 0x00, 0xFF, 0x1B}, {}, 1, "", 0, 1000, 0, 0},
};

class FaultsHandshake : public ::testing::TestWithParam<Case> {};

TEST_P(FaultsHandshake, FailsWithinItsBoundAndLetsGoOfTheLine)
{
    const Case &c = GetParam();
    const faults::Family &f = faults::family(c.code);
    // On the virtual clock: the time the handshake takes is the driver's
    // own, its pauses counted rather than slept through.
    faults::DirectLine line(c.code, true);
    line.device.set_responder(faults::responder(f, c.answer));
    const int descriptors = testsupport::open_descriptors();

    testsupport::DriverClock clock = line.clock();
    clock.mark();
    const char ok = line.open(c.unasked);
    const long long took = clock.elapsed_ms();

    EXPECT_EQ(ok, c.result) << line.driver.geterror();
    std::string text = c.text;
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, line.device.path());
    EXPECT_EQ(line.driver.geterror(), text);
    // Whole milliseconds on both sides: the driver's deadline and this
    // measure may each lose up to one to rounding.
    EXPECT_GE(took, c.minMs - 2);
    EXPECT_LE(took, c.maxMs);
    const std::size_t requests = faults::occurrences(line.device.received(), f.request);
    EXPECT_GE(requests, static_cast<std::size_t>(c.minRequests));
    EXPECT_LE(requests, static_cast<std::size_t>(c.maxRequests));

    if (ok) {
        EXPECT_TRUE(line.probe.held());
        line.driver.closebrl(&line.info);
    }
    EXPECT_EQ(line.info.dots, nullptr);
    EXPECT_EQ(line.info.text, nullptr);
    EXPECT_FALSE(line.probe.held()) << "the line is still locked";
    EXPECT_EQ(testsupport::open_descriptors(), descriptors) << "a descriptor stays open";
    // And a good display on the same line is opened at once.
    line.device.set_responder(faults::responder(f));
    ASSERT_EQ(line.open(f.speaksFirst), 1) << line.driver.geterror();
    line.driver.closebrl(&line.info);
}

std::string case_name(const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.code) + "_" + p.param.name; }

INSTANTIATE_TEST_SUITE_P(Families, FaultsHandshake, ::testing::ValuesIn(cases), case_name);

// A regular file named as the device: every driver fails at once with its
// open text, and the file is as it was.
class FaultsNotATerminal : public ::testing::TestWithParam<faults::Family> {};

TEST_P(FaultsNotATerminal, RegularFileIsRefusedUntouched)
{
    const faults::Family &f = GetParam();
    char dir[] = "/tmp/taktilo-file-device-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/device";
    const std::string contents = "contents of a file that is no display";
    std::ofstream(file) << contents;
    testsupport::DisplayDriver driver("libtaktilo" + f.code);
    display_info info{};
    const auto start = Clock::now();
    EXPECT_EQ(driver.initbrl(&info, file.c_str()), 0);
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_EQ(info.dots, nullptr);
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), contents);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Families, FaultsNotATerminal, ::testing::ValuesIn(faults::serial_families()),
                         faults::family_name);

}  // namespace
