// The TechniBraille Manager plug-in against a pseudo-terminal, and the
// whole path through the library.
#include "bn_mn_he_driver.h"
#include "descriptors.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"

#include <gtest/gtest.h>
#include <termios.h>

using namespace testsupport;

namespace {

// "test" and its terminating zero.
const Bytes message{0x74, 0x65, 0x73, 0x74, 0x00};

struct Opened : OpenedDriver {
    Opened() : OpenedDriver("libtaktilomn") {}
};

}  // namespace

TEST(ManagerDriver, OpensAFortyCellRowAtOnceWithoutTalking)
{
    Opened d;
    EXPECT_STREQ(d.driver.identbrl(), "Manager (TechniBraille)");
    d.open();
    expect_open_row(d, 40);
    EXPECT_LT(d.took, 500);  // no pause; room for a loaded machine
    EXPECT_TRUE(written(d.device, 0).empty());
    d.driver.closebrl(&d.info);
    expect_released(d);
}

TEST(ManagerDriver, EveryRefreshOfOtherCellsSendsTheFixedMessage)
{
    Opened d;
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    const std::uint8_t fills[] = {0x00, 0xFF, 0x1B, 0x74};
    for (std::uint8_t fill : fills) {
        SCOPED_TRACE(static_cast<int>(fill));
        d.device.clear();
        std::fill(d.info.dots, d.info.dots + 40, fill);
        d.driver.writebrl(&d.info);
        EXPECT_EQ(written(d.device, message.size()), message);
    }
    // The same cells again: nothing.
    d.device.clear();
    d.driver.writebrl(&d.info);
    EXPECT_TRUE(written(d.device, 0).empty());
    // Cells that change back and forth: the message each time.
    d.device.clear();
    for (std::uint8_t fill : {0x01, 0x74}) {
        std::fill(d.info.dots, d.info.dots + 40, fill);
        d.driver.writebrl(&d.info);
        d.driver.readbrl();  // where a message that waited for the line goes out
    }
    Bytes twice = message;
    twice.insert(twice.end(), message.begin(), message.end());
    EXPECT_EQ(written(d.device, twice.size()), twice);
    d.driver.closebrl(&d.info);
}

TEST(ManagerDriver, KeysAreNeverReadBytesStayOnTheLine)
{
    Opened d;
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    const Bytes sent{0x1B, 0x41, 0x80, 0x00};
    d.device.send(sent);
    ASSERT_TRUE(d.probe.wait_pending(4));
    for (int i = 0; i < 5; ++i) {
        key_event key = d.driver.readbrl();
        EXPECT_EQ(key.type, KEY_NONE);
        EXPECT_EQ(key.code, 0);
        EXPECT_EQ(key.dots, 0);
    }
    EXPECT_EQ(d.probe.pending(), 4);
    unsigned char got[8] = {};
    ASSERT_EQ(d.driver.safe_read(1, got, 8), 4);
    EXPECT_EQ(Bytes(got, got + 4), sent);
    d.driver.closebrl(&d.info);
}

TEST(ManagerDriver, StatusCellsNoDotsBufferAndASecondClose)
{
    Opened d;
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    const unsigned char status[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    d.driver.setbrlstat(status);
    EXPECT_TRUE(written(d.device, 0).empty());
    expect_nothing_sent_without_dots_or_after_close(d);
}

TEST(ManagerDriver, PortThatCannotBeOpened) { expect_port_refused("libtaktilomn"); }

TEST(ManagerLibrary, LoadsShowsTheBannerAndCloses)
{
    AnsweringDisplay display;
    PtyDevice &device = display.device;
    Sandbox sandbox;
    sandbox.display_config("braille-driver mn\nbraille-device " + device.path() + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with Manager (TechniBraille) backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);
    // The banner refresh is the fixed message, and so is every line.
    EXPECT_EQ(written(device, message.size()), message);
    device.clear();
    taktilo_display("abc");
    EXPECT_EQ(written(device, message.size()), message);

    device.send({0x84, 0x02});
    ASSERT_TRUE(display.probe.wait_pending(2));
    EXPECT_EQ(taktilo_read().type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 1);
    EXPECT_FALSE(display.probe.held());
}

TEST(ManagerDriver, TheLineIs9600BaudEightBitsTwoStopBits)
{
    Opened d;
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    // The driver's own descriptor of the port, as it set it up.
    const auto fds = descriptors_of(d.device.path());
    ASSERT_FALSE(fds.empty());
    termios tio{};
    ASSERT_EQ(tcgetattr(fds.front(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    d.driver.closebrl(&d.info);
}
