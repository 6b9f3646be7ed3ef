// The EuroBraille plug-in loaded by libtaktilo-7 from the driver code "eu",
// the whole way: handshake, banner, display, keys, close.
#include "eu_device.h"
#include "library_cells.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"
#include "waits.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

using eutest::Bytes;
using eutest::frame;
using testsupport::hex;
using testsupport::PtyDevice;
using testsupport::Sandbox;
using namespace std::chrono_literals;

namespace {

// The refresh payload of a 40-cell line showing `text`, with the dots that
// the library's table in force gives each character.
Bytes line_payload(const std::string &text)
{
    std::string cells = text;
    cells.resize(40, ' ');
    Bytes payload;
    payload.reserve(86);
    payload.insert(payload.end(), {42, 'D', 'L'});
    payload.insert(payload.end(), cells.begin(), cells.end());
    payload.insert(payload.end(), {42, 'D', 'P'});
    const Bytes dots = testsupport::line_cells(text, 40);
    payload.insert(payload.end(), dots.begin(), dots.end());
    return payload;
}

key_event read_key() { return testsupport::next_key(taktilo_read, 3s); }

}  // namespace

TEST(EuLibrary, WholePathFromInitToClose)
{
    Sandbox sandbox;
    PtyDevice device;
    device.set_responder(eutest::answer_identity({'4', '4'}));
    sandbox.display_config("braille-driver eu\nbraille-device " + device.path() + "\n");

    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), "libtaktilo 0.9.12 with EuroBraille backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);

    // Request (counter 7F, checksum 31 ^ 7F), ACK of the answer, then the
    // banner with the next counter. The banner's dots for 'a', 'o' and '2'
    // are 01, 15 and 06 with the built-in table: they travel escaped.
    EXPECT_EQ(taktilo_ascii2braille('a'), 0x01);
    EXPECT_EQ(taktilo_ascii2braille('o'), 0x15);
    EXPECT_EQ(taktilo_ascii2braille('2'), 0x06);
    Bytes expected{0x01, 0x02, 0x53, 0x49, 0x03, 0x4D, 0x50, 0x37, 0x7F, 0x4E, 0x04, 0x06};
    const Bytes banner = frame(line_payload("libtaktilo 0.9.12"), 0x80);
    expected.insert(expected.end(), banner.begin(), banner.end());
    EXPECT_EQ(hex(eutest::settle(device, expected.size())), hex(expected));

    device.clear();
    taktilo_display("Hello, world");
    const Bytes shown = frame(line_payload("Hello, world"), 0x81);
    EXPECT_EQ(hex(eutest::settle(device, shown.size())), hex(shown));

    // Keys: the chord of dot 1 is 'a' with the built-in table; routing and
    // commands pass through as the driver made them.
    device.clear();
    device.send(frame({0x04, 'K', 'B', 0x01, 0x00}, 0x80));
    key_event k = read_key();
    EXPECT_EQ(k.type, KEY_DOTS);
    EXPECT_EQ(k.dots, 0x01);
    EXPECT_EQ(k.code, 'a');
    device.send(frame({0x03, 'K', 'I', 0x03, 0x03, 'K', 'T', 'M'}, 0x81));
    k = read_key();
    EXPECT_EQ(k.type, KEY_ROUTING);
    EXPECT_EQ(k.code, 2);
    k = read_key();
    EXPECT_EQ(k.type, KEY_COMMAND);
    EXPECT_EQ(k.code, CMD_BACKWARD);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);
    EXPECT_EQ(eutest::settle(device, 2), (Bytes{0x06, 0x06}));

    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();

    // The plug-in was unloaded and the port released: a new start opens the
    // port again and, with fresh plug-in state, asks for the identity with
    // the first counter again.
    device.clear();
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    ASSERT_TRUE(device.wait_for(11));
    EXPECT_EQ(eutest::packets(device.received()).at(0).counter, 0x7F);
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(EuLibrary, SilentDisplayFailsInitialisation)
{
    Sandbox sandbox;
    PtyDevice device;
    sandbox.display_config("braille-driver eu\nbraille-device " + device.path() + "\n");
    EXPECT_EQ(taktilo_init(), 0);
    // The library reports the driver's reason.
    EXPECT_EQ(std::string(taktilo_geterror()),
              "Braille driver initialization failed: No answer from the EuroBraille display on " + device.path());
    // One request, given its second: nobody answered it.
    EXPECT_EQ(eutest::count_requests(device.wait_quiet(50ms)), 1u);
}

TEST(EuLibrary, FailedOpenLeavesNoCellCountForTheNextDisplay)
{
    // The plug-in learns the cell count once per load: a failed open must
    // not keep it loaded past the close of the display that follows.
    Sandbox sandbox;
    sandbox.display_config("braille-driver eu\nbraille-device /dev/no-such-eurobraille\n");
    ASSERT_EQ(taktilo_init(), 0);
    for (std::uint8_t digit : {'4', '8'}) {
        PtyDevice device;
        device.set_responder(eutest::answer_identity({digit}));
        sandbox.display_config("braille-driver eu\nbraille-device " + device.path() + "\n");
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
        EXPECT_EQ(taktilo_size(), digit == '4' ? 40 : 80);
        EXPECT_EQ(taktilo_close(), 1);
    }
}
