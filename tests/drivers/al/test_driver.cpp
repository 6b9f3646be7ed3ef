// The Alva plug-in against a pseudo-terminal display: detection, refresh of
// the changed run, status cells, key reports, and the whole path through
// libtaktilo.
#include "al_frames.h"
#include "capture.h"
#include "display_driver.h"
#include "library_cells.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using testsupport::Bytes;
using testsupport::capture_stdout;
using testsupport::hex;
using testsupport::line_cells;
using testsupport::port_free;
using testsupport::PtyDevice;
using testsupport::Sandbox;
using testsupport::written_hex;
using namespace testsupport::alva_frames;
using namespace std::chrono_literals;

namespace {

struct Alva : testsupport::DisplayDriver {
    Alva() : DisplayDriver("libtaktiloal") {}
    int (*write_frame)(int, int, const unsigned char *) =
        plugin.fn<int(int, int, const unsigned char *)>("WriteToBrlDisplay");
};

// The display answers the identity request with `reply`.
PtyDevice::Responder answer_request(Bytes reply)
{
    return [reply](std::span<const std::uint8_t>, const Bytes &all) {
        if (all.size() >= identityRequest().size() &&
            std::equal(identityRequest().begin(), identityRequest().end(), all.end() - identityRequest().size()))
            return reply;
        return Bytes{};
    };
}

// Opens a display of the given model; the detection bytes are forgotten.
void open_model(Alva &alva, PtyDevice &device, std::uint8_t id)
{
    testsupport::open_answered(alva, device, answer_request(identity(id)));
}

// Lets bytes sent by the device reach the driver's side of the line.
void settle() { std::this_thread::sleep_for(150ms); }

}  // namespace

TEST(AlvaDriver, NamesItself)
{
    Alva alva;
    EXPECT_STREQ(alva.identbrl(), "Alva");
}

TEST(AlvaDriver, IdentityThatTheDisplayAnnouncesIsTakenAsSoonAsItComes)
{
    // The display is asked at once; one that announces itself unasked, as
    // soon as the line is up or later, is taken as well, without the
    // answer's wait passing. (Bytes sent before the open has set up the
    // line are dropped by it.)
    for (const auto later : {0ms, 300ms}) {
        PtyDevice device;
        testsupport::LineWatch watch(device.path());
        Alva alva;
        char ok = 0;
        {
            testsupport::Announcement announce(watch, device, identity(3), later);
            ok = alva.init(device.path());
        }
        ASSERT_EQ(ok, 1) << alva.geterror();
        EXPECT_EQ(alva.info.width, 80);
        EXPECT_EQ(alva.info.height, 1);
        EXPECT_NE(alva.info.dots, nullptr);
        EXPECT_NE(alva.info.text, nullptr);
        EXPECT_GE(alva.took, later);
        EXPECT_LT(alva.took, later + 600ms);
        EXPECT_EQ(written_hex(device), hex(identityRequest()));
        alva.closebrl(&alva.info);
    }
}

TEST(AlvaDriver, DisplayIsAskedOnceAndOpensAsSoonAsItAnswers)
{
    struct Case {
        std::uint8_t id;
        int width;
    };
    PtyDevice device;
    Alva alva;
    for (Case c : {Case{0, 20}, Case{13, 80}, Case{14, 40}}) {
        device.clear();
        device.set_responder(answer_request(identity(c.id)));
        ASSERT_EQ(alva.init(device.path()), 1) << alva.geterror();
        EXPECT_EQ(alva.info.width, c.width) << int(c.id);
        EXPECT_EQ(alva.info.height, 1);
        // No pause before the request, none after its answer.
        EXPECT_LT(alva.took, 600ms);
        EXPECT_EQ(written_hex(device), hex(identityRequest()));
        alva.closebrl(&alva.info);
        EXPECT_EQ(alva.info.width, -1);
        EXPECT_EQ(alva.info.dots, nullptr);
        EXPECT_EQ(alva.info.text, nullptr);
    }
}

TEST(AlvaDriver, DisplayThatAnswersLateWithinTheWaitStillOpens)
{
    PtyDevice device;
    Alva alva;
    // The answer comes late in the wait, and one byte at a time.
    std::thread display([&] {
        if (!device.wait_for(identityRequest().size())) return;
        std::this_thread::sleep_for(700ms);
        for (std::uint8_t b : identity(1)) {
            device.send({b});
            std::this_thread::sleep_for(20ms);
        }
    });
    const char ok = alva.init(device.path());
    display.join();
    ASSERT_EQ(ok, 1) << alva.geterror();
    EXPECT_EQ(alva.info.width, 40);
    EXPECT_GE(alva.took, 700ms);
    alva.closebrl(&alva.info);
}

TEST(AlvaDriver, DetectionFailuresCloseThePort)
{
    struct Case {
        const char *what;
        Bytes unasked;        // sent while the driver waits after the open
        Bytes answer;         // answer to the identity request
        const char *error;    // the driver's text afterwards
        std::chrono::milliseconds least;  // the open waits at least this long (less the clock's millisecond)
    };
    const Case cases[] = {
        // Nothing comes: the whole wait for an answer passes, once.
        {"silent display", {}, {}, "Unable to detect ALVA", 990ms},
        // Bytes that cannot begin an identity end the wait at once.
        {"five bytes that are no identity", {'1', '2', '3', '4', '5'}, {}, "Unable to detect ALVA", 400ms},
        {"answer one byte short", {}, {0x1B, 'I', 'D', '='}, "Unable to detect ALVA", 990ms},
        {"answer with another prefix", {}, {0x1B, 'I', 'D', ':', 1}, "Unable to detect ALVA", 0ms},
        // An unknown model leaves the error text as it was.
        {"unknown model 12", {}, identity(12), "earlier text", 0ms},
    };
    PtyDevice device;
    Alva alva;
    for (const Case &c : cases) {
        device.clear();
        device.set_responder(answer_request(c.answer));
        alva.seterror("earlier text");
        std::thread display([&] {
            if (c.unasked.empty()) return;
            std::this_thread::sleep_for(400ms);
            device.send(c.unasked);
        });
        char ok = alva.init(device.path());
        display.join();
        EXPECT_EQ(ok, 0) << c.what;
        EXPECT_STREQ(alva.geterror(), c.error) << c.what;
        EXPECT_EQ(written_hex(device), hex(identityRequest())) << c.what;
        EXPECT_GE(alva.took, c.least) << c.what;
        // No second wait: an absent display fails within one answer's wait
        // and the time the machine takes.
        EXPECT_LT(alva.took, c.least + 700ms) << c.what;
        // The driver released everything through closebrl.
        EXPECT_EQ(alva.info.width, -1) << c.what;
        EXPECT_TRUE(port_free(device.path())) << c.what;
    }
}

TEST(AlvaDriver, PortThatCannotBeOpened)
{
    Alva alva;
    EXPECT_EQ(testsupport::expect_port_refused(alva).width, 0);
}

TEST(AlvaDriver, RefreshSendsTheRunOfChangedCellsAfterTheStatusCells)
{
    // Text cell i is at the address after the model's status cells.
    struct Case {
        std::uint8_t id;
        int cells;
        int status;
    } cases[] = {{1, 40, 3}, {3, 80, 5}, {14, 40, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.id));
        PtyDevice device;
        Alva alva;
        open_model(alva, device, c.id);
        auto &dots = alva.info.dots;
        const auto send = [&] { return testsupport::refresh_hex(alva, device); };

        // The previous contents start blank: a blank line sends nothing.
        std::fill_n(dots, c.cells, 0);
        EXPECT_EQ(send(), "");

        dots[5] = 0x3F;
        EXPECT_EQ(send(), hex(write_cells(c.status + 5, {0x3F})));
        EXPECT_EQ(send(), "");

        // Cells 2 and 37: one run from 2 to 37, cell 5 sent again unchanged.
        dots[2] = 0x01;
        dots[37] = 0xC0;
        Bytes run(dots + 2, dots + 38);
        EXPECT_EQ(send(), hex(write_cells(c.status + 2, run)));

        dots[c.cells - 1] = 0x1B;
        EXPECT_EQ(send(), hex(write_cells(c.status + c.cells - 1, {0x1B})));
        dots[0] = 0x0D;
        EXPECT_EQ(send(), hex(write_cells(c.status, {0x0D})));

        // The text buffer is not sent.
        std::fill_n(alva.info.text, c.cells, 'x');
        EXPECT_EQ(send(), "");
        alva.closebrl(&alva.info);
    }
}

TEST(AlvaDriver, StatusCellsAreSentWhenTheyChangeAndRememberedAcrossOpens)
{
    PtyDevice device;
    Alva alva;
    const auto status = [&](Bytes cells) {
        device.clear();
        alva.setbrlstat(cells.data());
        return written_hex(device);
    };

    open_model(alva, device, 1);  // three status cells
    // The remembered status starts blank.
    EXPECT_EQ(status({0, 0, 0, 9}), "");
    EXPECT_EQ(status({1, 2, 3}), "0D 1B 42 00 03 01 02 03 0D");
    EXPECT_EQ(status({1, 2, 3, 4, 5}), "");
    alva.closebrl(&alva.info);

    open_model(alva, device, 2);  // ABT340 Desktop: five status cells
    EXPECT_EQ(status({1, 2, 3, 0, 0}), "");
    EXPECT_EQ(status({1, 2, 3, 0, 0x1B}), "0D 1B 42 00 05 01 02 03 00 1B 0D");
    alva.closebrl(&alva.info);

    open_model(alva, device, 14);  // Satellite: none
    EXPECT_EQ(status({7, 7, 7, 7, 7}), "");
    alva.closebrl(&alva.info);
}

TEST(AlvaDriver, WriteToBrlDisplaySendsOneFrame)
{
    PtyDevice device;
    Alva alva;
    open_model(alva, device, 1);
    const unsigned char patterns[3] = {0x11, 0x22, 0x33};
    EXPECT_EQ(alva.write_frame(7, 3, patterns), 9);
    EXPECT_EQ(written_hex(device), "0D 1B 42 07 03 11 22 33 0D");

    // Runs that the length byte cannot tell are refused whole.
    device.clear();
    Bytes many(256, 0x55);
    EXPECT_EQ(alva.write_frame(0, 256, many.data()), 0);
    EXPECT_EQ(alva.write_frame(0, -1, many.data()), 0);
    EXPECT_EQ(alva.write_frame(0, 1, nullptr), 0);
    EXPECT_EQ(written_hex(device), "");
    EXPECT_EQ(alva.write_frame(0, 255, many.data()), 261);
    EXPECT_EQ(written_hex(device, 261), hex(write_cells(0, Bytes(255, 0x55))));
    alva.closebrl(&alva.info);
}

TEST(AlvaDriver, EachReadGivesTheNextKeyAndNamesTheOtherReportsInTheLog)
{
    PtyDevice device;
    Alva alva;
    open_model(alva, device, 1);
    device.send({'r', 0x85, 'r', 0x05, 'u', 0x80, 'q', 0x81, 'w', 0xA2, 'w', 0x99, 0x0D, 'z', 'q', 0x02, 'r', 0xA7});
    settle();
    std::vector<key_event> keys;
    const auto output = testsupport::capture_all("TAKTILO_LOG", [&] {
        for (int i = 0; i < 4; ++i) keys.push_back(alva.readbrl());
    });
    // Reports without a key event do not take a call of their own.
    const int expected[] = {5, 0, 39};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(keys[i].type, KEY_ROUTING) << i;
        EXPECT_EQ(keys[i].code, expected[i]) << i;
    }
    EXPECT_EQ(keys.back().type, KEY_NONE);
    // The reports are named in the log, never on the application's output.
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(testsupport::log_lines(output.log, "libtaktiloal: info: "),
              "to be implemented\nright to be implemented\n(77) unknown key: 0x99\nunknow key: 7a\n");
    // Key reports are not answered.
    EXPECT_EQ(written_hex(device), "");
    alva.closebrl(&alva.info);
}

TEST(AlvaDriver, ReportSplitAcrossReadsIsKept)
{
    PtyDevice device;
    Alva alva;
    open_model(alva, device, 1);
    device.send({'r'});
    settle();
    EXPECT_EQ(alva.readbrl().type, KEY_NONE);
    device.send({0x85, 'A'});
    settle();
    const auto output = testsupport::capture_all("TAKTILO_LOG", [&] {
        const key_event key = alva.readbrl();
        EXPECT_EQ(key.type, KEY_ROUTING);
        EXPECT_EQ(key.code, 5);
    });
    EXPECT_EQ(testsupport::log_lines(output.log, "libtaktiloal: info: "), "");
    // The call ended with its key: 'A' is still on the line.
    unsigned char rest[4];
    EXPECT_EQ(alva.safe_read(0, rest, 4), 1);
    EXPECT_EQ(rest[0], 'A');
    alva.closebrl(&alva.info);
}

namespace {

// Routing reports as the display sends them: the key goes down, then up
// (top bit set), over cells 0 to 39 in turn.
Bytes routing_reports(int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const auto cell = static_cast<std::uint8_t>(i % 40);
        out.insert(out.end(), {'r', cell, 'r', static_cast<std::uint8_t>(cell | 0x80)});
    }
    return out;
}

std::vector<int> expected_cells(std::size_t count)
{
    std::vector<int> cells;
    for (std::size_t i = 0; i < count; ++i) cells.push_back(static_cast<int>(i % 40));
    return cells;
}

}  // namespace

TEST(AlvaDriver, BurstOfKeysWhileTheApplicationRedrawsLosesNone)
{
    PtyDevice device;
    Alva alva;
    open_model(alva, device, 1);
    constexpr std::size_t keys = 300;
    device.send(routing_reports(keys));  // back to back
    EXPECT_EQ(testsupport::read_routing_redrawing(alva, alva.info, keys), expected_cells(keys));
    alva.closebrl(&alva.info);
}

TEST(AlvaDriver, ReportsWhoseBytesComeOneAtATimeLoseNone)
{
    PtyDevice device;
    Alva alva;
    open_model(alva, device, 1);
    constexpr std::size_t keys = 40;
    std::thread display([&] {
        // About the byte time of the line at 9600 baud.
        for (std::uint8_t b : routing_reports(keys)) {
            device.send({b});
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto cells = testsupport::read_routing_redrawing(alva, alva.info, keys);
    display.join();
    EXPECT_EQ(cells, expected_cells(keys));
    alva.closebrl(&alva.info);
}

TEST(AlvaDriver, ArbitraryBytesAreConsumedReportByReport)
{
    PtyDevice device;
    Alva alva;
    open_model(alva, device, 1);
    Bytes noise(2048);
    std::uint32_t x = 12345;
    for (auto &b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    device.send(noise);
    settle();
    // Every call takes at least one byte, so the line is empty after at
    // most one call per byte.
    capture_stdout([&] {
        for (std::size_t i = 0; i < noise.size(); ++i) {
            key_event key = alva.readbrl();
            if (key.type == KEY_ROUTING) {
                EXPECT_GE(key.code, 0);
                EXPECT_LT(key.code, 128);
            } else {
                EXPECT_EQ(key.type, KEY_NONE);
            }
        }
    });
    unsigned char rest[8];
    EXPECT_EQ(alva.safe_read(0, rest, 8), 0);
    alva.closebrl(&alva.info);
}

TEST(AlvaDriver, CloseTwiceReleasesOnce)
{
    PtyDevice device;
    Alva alva;
    open_model(alva, device, 1);
    EXPECT_FALSE(port_free(device.path()));
    alva.closebrl(&alva.info);
    EXPECT_TRUE(port_free(device.path()));
    alva.closebrl(&alva.info);
    EXPECT_EQ(alva.info.width, -1);
    EXPECT_EQ(alva.info.dots, nullptr);
    // Nothing is sent or read without a display.
    alva.writebrl(&alva.info);
    EXPECT_EQ(alva.readbrl().type, KEY_NONE);
    EXPECT_EQ(written_hex(device), "");
}

TEST(AlvaDriver, WholePathThroughTheLibrary)
{
    PtyDevice device;
    device.set_responder(answer_request(identity(1)));
    Sandbox sandbox;
    sandbox.display_config("braille-driver al\nbraille-device " + device.path() + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with Alva backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);

    // The request, then the banner: the line from the first cell to the
    // last one that is not blank, after the three status cells.
    const std::string banner = TAKTILO_VERSION_TEXT;
    const Bytes cells = line_cells(banner, banner.size());
    ASSERT_NE(cells.back(), 0);
    Bytes expected = identityRequest();
    Bytes frame = write_cells(3, cells);
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(written_hex(device), hex(expected));

    // "abc" over the banner: cells 0 to 16 change (16 becomes blank).
    device.clear();
    taktilo_display("abc");
    EXPECT_EQ(written_hex(device), hex(write_cells(3, line_cells("abc", 17))));

    // "abd": only cell 2.
    device.clear();
    taktilo_display("abd");
    EXPECT_EQ(written_hex(device), hex(write_cells(5, {taktilo_ascii2braille('d')})));

    device.send({'r', 0x83, 'q', 0x01, 'u', 0x80});
    settle();
    key_event key = taktilo_read();
    EXPECT_EQ(key.type, KEY_ROUTING);
    EXPECT_EQ(key.code, 3);
    key = taktilo_read();
    EXPECT_EQ(key.type, KEY_ROUTING);
    EXPECT_EQ(key.code, 0);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);

    EXPECT_EQ(taktilo_close(), 1);
    EXPECT_TRUE(port_free(device.path()));
}
