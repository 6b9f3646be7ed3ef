// The keyboard library with the Concept Universal driver against the
// virtual Concept Universal keyboard; and the virtual keyboard alone.
#include "klavo.h"
#include "sim_fixture.h"

#include <chrono>
#include <string>
#include <vector>

using sim::Bytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<sim::Emulator> make_keyboard(const std::string &model = "")
{
    return simtest::make_emulator("cp", model);
}

// Reads `count` keys (no key: -1) within `timeout`.
std::vector<int> read_keys(std::size_t count, std::chrono::milliseconds timeout = 4000ms)
{
    return simtest::read_events(count, timeout, klavo_read, [](int key) { return key != -1; });
}

// Every byte the host sent, from the byte log, in order.
Bytes host_bytes(const std::string &logFile) { return simtest::logged_bytes(logFile, "host->device"); }

class VirtualConcept : public ::testing::Test {
protected:
    void SetUp() override
    {
        keyboard = std::make_unique<sim::VirtualDevice>(make_keyboard(), logFile);
        sandbox.board_config("board-driver cp\nboard-device " + keyboard->path() + "\n");
    }
    void TearDown() override { EXPECT_EQ(keyboard->problems(), std::vector<std::string>{}); }

    testsupport::Sandbox sandbox;
    std::string logFile = sandbox.path() + "/cp.log";
    std::unique_ptr<sim::VirtualDevice> keyboard;
};

TEST_F(VirtualConcept, OpensWithItsThreeCommandsAndDeliversEveryByte)
{
    const auto start = Clock::now();
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    EXPECT_GE(Clock::now() - start, 500ms);  // the driver's pause before its commands
    EXPECT_STREQ(klavo_geterror(), KLAVO_VERSION_TEXT " with Concept Universal backend / 8 rows of 16 cells");
    EXPECT_EQ(klavo_size(), 16);
    // The keyboard has taken the three commands: the host reads from now on.
    ASSERT_TRUE(keyboard->wait_refreshes(3));
    EXPECT_EQ(host_bytes(logFile), (Bytes{0x00, 0x0E, 0x00, 0xDE, 0x00, 0x42}));
    EXPECT_EQ(klavo_read(), -1);

    std::vector<int> expected;
    for (int value = 0; value < 256; ++value) {
        ASSERT_TRUE(keyboard->byte(static_cast<std::uint8_t>(value)));
        expected.push_back(value);
    }
    EXPECT_EQ(read_keys(256), expected);
    EXPECT_EQ(klavo_read(), -1);
    EXPECT_EQ(keyboard->screen().refreshes, 3);
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(VirtualConcept, AKeyboardHasNoChordsRoutingOrNamedKeys)
{
    EXPECT_FALSE(keyboard->chord(0x01));
    EXPECT_FALSE(keyboard->routing(0));
    EXPECT_FALSE(keyboard->key("return"));
    EXPECT_TRUE(keyboard->emulator().keys().empty());
    EXPECT_EQ(keyboard->emulator().models(), std::vector<std::string>{"universal"});
    EXPECT_TRUE(keyboard->screen().cells.empty());
    EXPECT_FALSE(keyboard->screen().hasText);
}

TEST(VirtualConceptDevice, MalformedCommandsAreReportedAndDropped)
{
    auto cp = make_keyboard("universal");
    Bytes reply;
    // A byte where the zero belongs, an unknown command, a known one split across two writes.
    cp->receive(Bytes{0x0E, 0x00, 0x99, 0x00}, reply);
    cp->receive(Bytes{0xDE}, reply);
    EXPECT_TRUE(reply.empty());
    ASSERT_EQ(cp->problems().size(), 2u);
    EXPECT_EQ(cp->problems()[0], "byte 0x0E where a command starts with 0x00; dropped");
    EXPECT_EQ(cp->problems()[1], "unknown command 0x00 0x99; dropped");
    EXPECT_EQ(cp->screen().refreshes, 1);

    // Every two-byte sequence on a fresh keyboard: the three commands count, all else is dropped.
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second) {
            auto k = make_keyboard();
            k->receive(Bytes{static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)}, reply);
            bool command = first == 0 && (second == 0x0E || second == 0xDE || second == 0x42);
            std::size_t problems = first == 0 ? (command ? 0 : 1) : (second == 0 ? 1 : 2);
            ASSERT_EQ(k->screen().refreshes, command ? 1 : 0) << first << " " << second;
            ASSERT_EQ(k->problems().size(), problems) << first << " " << second;
        }
    EXPECT_TRUE(reply.empty());

    std::string error;
    EXPECT_EQ(sim::make("cp", sim::Options{"other"}, error), nullptr);
    EXPECT_EQ(error, "unknown Concept Universal model 'other' (models: universal)");
}

}  // namespace
