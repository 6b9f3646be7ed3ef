// The support layer's serial port and diagnostics, through the exported
// taktiloi_* functions of a real plug-in, against a pseudo-terminal.
#include "faults_hangup.h"
#include "plugin.h"
#include "pty_device.h"
#include "serial_settings.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using testsupport::Bytes;
using testsupport::Plugin;
using testsupport::PtyDevice;
using namespace std::chrono_literals;

namespace {

// Resolves the exported functions of one loaded plug-in by name, so that a test calls them as a
// program using the plug-in would. A test opens a port on the path of a pseudo-terminal, moves
// bytes through read and write, looks at the line with descriptor and check, and closes. A failed
// open returns 0 and leaves its reason in geterror. Port and error text belong to the plug-in, so
// two plug-ins can be set against each other.
struct Support {
    explicit Support(const char *module = "libtaktilono") : plugin(module) {}
    // Must stay the first member: members are initialised in the order they are declared, and each
    // pointer below is looked up through this one.
    Plugin plugin;
    // The fourth argument is the number of stop bits and the fifth the speed in baud; the result
    // is 1 for an open port and 0 for a refusal.
    int (*open)(const char *, int, signed char, signed char, int) =
        plugin.fn<int(const char *, int, signed char, signed char, int)>("taktiloi_open_serial");
    int (*read)(int, unsigned char *, int) = plugin.fn<int(int, unsigned char *, int)>("taktiloi_safe_read");
    int (*write)(int, const unsigned char *, int) = plugin.fn<int(int, const unsigned char *, int)>("taktiloi_safe_write");
    int (*close)() = plugin.fn<int()>("taktiloi_close_serial");
    int (*seterror)(const char *, ...) = plugin.fn<int(const char *, ...)>("taktiloi_seterror");
    const char *(*geterror)() = plugin.fn<const char *()>("taktiloi_geterror");
    void (*delay)(int) = plugin.fn<void(int)>("taktiloi_delay");
    void (*log)(int, const char *, ...) = plugin.fn<void(int, const char *, ...)>("taktiloi_log");
    int (*descriptor)() = plugin.fn<int()>("pollbrl");
    int (*check)() = plugin.fn<int()>("checkbrl");
};

// Reads until `count` bytes came or the time is up.
Bytes read_some(Support &s, int count, std::chrono::milliseconds timeout = 2000ms)
{
    // The port's read returns at once even with nothing there, so this polls. When time runs out
    // the result is merely shorter than asked, and the caller's comparison has to catch that.
    Bytes got;
    auto end = std::chrono::steady_clock::now() + timeout;
    unsigned char buffer[512];
    while (static_cast<int>(got.size()) < count && std::chrono::steady_clock::now() < end) {
        // Asks for no more than is still missing, so bytes beyond `count` stay in the port: with
        // 256 wanted and 100 already here, the next call asks for 156.
        int n = s.read(1, buffer, std::min<int>(count - static_cast<int>(got.size()), sizeof buffer));
        got.insert(got.end(), buffer, buffer + n);
        // Pauses only after an empty read; while data flows the loop goes straight on.
        if (n == 0) usleep(1000);
    }
    return got;
}

}  // namespace

TEST(Serial, EveryByteValuePassesUnchangedBothWays)
{
    PtyDevice device;
    Support s;
    ASSERT_EQ(s.open(device.path().c_str(), 8, 0, 1, 9600), 1);
    // The set includes line feed, carriage return, XON/XOFF and the interrupt character, which a
    // terminal not in raw mode would translate or swallow.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);

    ASSERT_EQ(s.write(1, all.data(), 256), 256);
    // The count from write says only that the port took the bytes; the far end must have them all
    // before they are compared.
    ASSERT_TRUE(device.wait_for(256));
    EXPECT_EQ(device.received(), all);

    device.send(all);
    EXPECT_EQ(read_some(s, 256), all);
    s.close();
}

// A path, "serial:PATH", and a path with colons in it (as the names under
// /dev/serial/by-path have) are all the serial line on that path.
TEST(Serial, EveryNameOfASerialLineOpensIt)
{
    PtyDevice device;
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const std::string dir = std::filesystem::temp_directory_path() / ("taktilo-names-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // With several colons in the path, a name split at any colon other than the one after a
    // leading "serial:" would open the wrong path or none.
    const std::string colons = dir + "/pci-0000:00:14.0-usb-0:2:1.0-port0";
    std::filesystem::create_symlink(device.path(), colons);
    for (const std::string &name : {device.path(), "serial:" + device.path(), colons, "serial:" + colons}) {
        Support s;
        ASSERT_EQ(s.open(name.c_str(), 8, 0, 1, 9600), 1) << name << ": " << s.geterror();
        const unsigned char ping[] = {0x55, 0x0A};
        EXPECT_EQ(s.write(1, ping, 2), 2) << name;
        ASSERT_TRUE(device.wait_for(2)) << name;
        EXPECT_EQ(device.received(), (Bytes{0x55, 0x0A})) << name;
        // Empties the record so that the next name is compared with its own two bytes alone.
        device.clear();
        device.send({0x7E});
        EXPECT_EQ(read_some(s, 1), Bytes{0x7E}) << name;
        s.close();
    }
    std::filesystem::remove_all(dir);
}

TEST(Serial, PendingInputIsDroppedAtOpen)
{
    PtyDevice device;
    device.send({0x41, 0x42, 0x43});
    // Gives the three bytes time to reach the terminal's input queue before the open; arriving
    // later, they would rightly be read and the check for 0 would fail.
    usleep(20000);
    Support s;
    ASSERT_EQ(s.open(device.path().c_str(), 8, 0, 1, 19200), 1);
    unsigned char buffer[8];
    EXPECT_EQ(s.read(1, buffer, 8), 0);
    device.send({0x44});
    EXPECT_EQ(read_some(s, 1), Bytes{0x44});
    s.close();
}

TEST(Serial, ReadReturnsWhatHasArrivedAndTheRestLater)
{
    PtyDevice device;
    Support s;
    ASSERT_EQ(s.open(device.path().c_str(), 8, 0, 2, 38400), 1);
    unsigned char buffer[8] = {};
    EXPECT_EQ(s.read(1, buffer, 5), 0);  // nothing yet, at once
    device.send({1, 2, 3});
    // The single read below must find all three bytes, so they get time to arrive; a read in
    // between could return fewer than 3.
    usleep(50000);
    EXPECT_EQ(s.read(1, buffer, 5), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
    device.send({4, 5});
    usleep(50000);
    EXPECT_EQ(s.read(1, buffer, 5), 2);
    // A length of zero or less is answered with 0 on the open port; it is not an error.
    EXPECT_EQ(s.read(1, buffer, 0), 0);
    EXPECT_EQ(s.write(1, buffer, 0), 0);
    EXPECT_EQ(s.write(1, buffer, -3), 0);
    s.close();
}

TEST(Serial, WriteToAStalledDeviceGivesUpWithinAboutASecond)
{
    PtyDevice device;
    Support s;
    ASSERT_EQ(s.open(device.path().c_str(), 8, 0, 1, 9600), 1);
    device.pause_reading(true);
    // 1 << 20 is 1048576 bytes, far more than a pseudo-terminal buffers, so the write must run
    // into a full queue.
    Bytes big(1 << 20, 0x55);
    auto start = std::chrono::steady_clock::now();
    int written = s.write(1, big.data(), static_cast<int>(big.size()));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(written, static_cast<int>(big.size()));
    // The lower bound shows that write waits for room before it returns a short count; the upper
    // one shows that the wait ends.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3000ms);
    EXPECT_EQ(s.check(), 1) << "a device that stalls has not hung up";
    s.close();
}

// The line's descriptor and state: -1 and up with no port; the port's
// descriptor while open; down (errno EIO) once a read or a write finds the
// far end gone, and up again with the next open.
TEST(Serial, TheLineGoesDownWhenAReadOrAWriteFindsItHungUp)
{
    for (const bool byRead : {true, false}) {
        SCOPED_TRACE(byRead ? "read" : "write");
        Support s;
        EXPECT_EQ(s.descriptor(), -1);
        EXPECT_EQ(s.check(), 1);
        // Held by pointer so that the far end can be replaced while the same plug-in, with its
        // remembered line state, lives on.
        auto device = std::make_unique<PtyDevice>();
        ASSERT_EQ(s.open(device->path().c_str(), 8, 0, 1, 9600), 1);
        const int fd = s.descriptor();
        EXPECT_GE(fd, 0);
        // F_GETFD gives -1 for a closed descriptor, so this shows both that the number is open and
        // that it is closed on exec.
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "not the port's descriptor";
        unsigned char byte = 0x42;
        EXPECT_EQ(s.read(1, &byte, 1), 0);
        EXPECT_EQ(s.write(1, &byte, 1), 1);
        EXPECT_EQ(s.check(), 1);

        ASSERT_TRUE(testsupport::hang_up_and_wait(*device));
        EXPECT_EQ(s.check(), 1) << "down before any read or write found it";
        // Both calls return 0 on a dead line, just as read does on a quiet one; only check tells
        // the two apart.
        if (byRead)
            EXPECT_EQ(s.read(1, &byte, 1), 0);
        else
            EXPECT_EQ(s.write(1, &byte, 1), 0);
        // Cleared first, so that the EIO below must come from check and not from the failed read
        // or write before it.
        errno = 0;
        EXPECT_EQ(s.check(), 0);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(s.check(), 0) << "the line came back by itself";

        // The new device is made before the old one is destroyed. The port is then opened again
        // with no close in between, which open has to cope with.
        device = std::make_unique<PtyDevice>();
        ASSERT_EQ(s.open(device->path().c_str(), 8, 0, 1, 9600), 1);
        EXPECT_EQ(s.check(), 1) << "a new open did not bring the line up";
        s.close();
        EXPECT_EQ(s.descriptor(), -1);
    }
}

TEST(Serial, LineSettingsAndTheirErrors)
{
    PtyDevice device;
    Support s;
    struct Case {
        int speed;
        int stop;
        int result;
        const char *text;
    } cases[] = {
        {300, 1, 0, "Unknown speed specified; 300"},
        {9600, 3, 0, "Unknown stop bits specified; 3"},
        {300, 0, 0, "Unknown speed specified; 300"},
        {9600, -1, 0, "Unknown stop bits specified; -1"},
    };
    // Speed is judged before stop bits: 300 with 0 stop bits reports the speed. The text carries
    // the value as it was passed, -1 included.
    for (const auto &c : cases) {
        EXPECT_EQ(s.open(device.path().c_str(), 8, 0, static_cast<signed char>(c.stop), c.speed), c.result);
        EXPECT_STREQ(s.geterror(), c.text);
    }
    EXPECT_EQ(s.open("/nonexistent/ttyX", 8, 0, 1, 9600), 0);
    EXPECT_STREQ(s.geterror(), "Port open failed dev: /nonexistent/ttyX: No such file or directory");
    EXPECT_EQ(s.close(), 0);  // the slot stayed empty
}

// Works on bare termios values, without a device. The low bit of the code does not decide: 1
// selects even parity but 5 selects odd, like 2, while -1 selects even.
TEST(Serial, ParityRule)
{
    struct Case {
        signed char code;
        bool enabled, odd;
    } cases[] = {{1, true, false}, {2, true, true}, {5, true, true}, {-1, true, false}};
    for (const auto &c : cases) {
        termios tio{};
        tio.c_cflag = PARODD;  // odd before: code 1 must select even
        support::apply_line_settings(tio, B9600, c.code, 1);
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.enabled) << int(c.code);
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd) << int(c.code);
        EXPECT_NE(tio.c_iflag & INPCK, 0u) << int(c.code);
    }
    // Code 0 leaves the parity the port had.
    termios odd{};
    // One value starts with odd parity and the other with none, so code 0 is shown neither to
    // clear the bits nor to set them.
    odd.c_cflag = PARENB | PARODD;
    support::apply_line_settings(odd, B9600, 0, 1);
    EXPECT_EQ(odd.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
    termios none{};
    support::apply_line_settings(none, B9600, 0, 1);
    EXPECT_EQ(none.c_cflag & (PARENB | PARODD), 0u);
    EXPECT_EQ(none.c_iflag & INPCK, 0u);
}

TEST(Serial, OpenSetsARawLineOnTheDevice)
{
    PtyDevice device;
    Support s;
    ASSERT_EQ(s.open(device.path().c_str(), 8, 0, 2, 19200), 1);
    // Settings belong to the terminal and not to a descriptor, so a second one sees what the
    // plug-in set. This plain open has to succeed while the port is held; O_NOCTTY keeps the
    // terminal from becoming the controlling one.
    int fd = ::open(device.path().c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    // VMIN and VTIME both 0 make a read return at once with whatever is there, which read_some and
    // the tests of partial reads depend on.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    ::close(fd);
    s.close();
}

TEST(Serial, PortIsTakenExclusivelyAndClosingTwiceIsHarmless)
{
    PtyDevice device;
    Support first;
    // Both plug-ins run in this one process, so a lock that is held per process, such as an fcntl
    // record lock, would not keep the second out.
    Support second("libtaktilote");  // another plug-in, another port slot
    ASSERT_EQ(first.open(device.path().c_str(), 8, 0, 1, 9600), 1);
    EXPECT_EQ(second.open(device.path().c_str(), 8, 0, 1, 9600), 0);
    EXPECT_EQ(std::string(second.geterror()), "Port open failed dev: " + device.path() + ": in use by another program");
    EXPECT_EQ(first.close(), 0);
    EXPECT_EQ(first.close(), 0);
    // The same open that was refused above now succeeds, so closing must also give up the
    // exclusive hold.
    EXPECT_EQ(second.open(device.path().c_str(), 8, 0, 1, 9600), 1);
    second.close();
}

TEST(Diagnostics, ErrorTextIsCutAt99AndReplacedWhole)
{
    Support s;
    EXPECT_STREQ(s.geterror(), "");
    std::string ninetyNine(99, 'x');
    // The result is the length when the text fits and -1 when it was cut: 99 characters fit, while
    // of 150 the first 99 are kept.
    EXPECT_EQ(s.seterror("%s", ninetyNine.c_str()), 99);
    EXPECT_EQ(s.geterror(), ninetyNine);
    std::string long150(150, 'y');
    EXPECT_EQ(s.seterror("%s", long150.c_str()), -1);
    EXPECT_EQ(s.geterror(), std::string(99, 'y'));
    s.seterror("first %d", 1);
    s.seterror("second %s", "two");
    EXPECT_STREQ(s.geterror(), "second two");
    // Logging must leave the error text alone, even at a level outside the 0 to 7 that TAKTILO_LOG
    // accepts.
    s.log(42, "anything %s", "at all");
    EXPECT_STREQ(s.geterror(), "second two");
}

TEST(Diagnostics, EachPluginHasItsOwnErrorText)
{
    Support none("libtaktilono");
    Support text("libtaktilote");
    none.seterror("only in None");
    EXPECT_STREQ(none.geterror(), "only in None");
    EXPECT_STREQ(text.geterror(), "");
}

TEST(Diagnostics, DelayIsNeverShorterThanAsked)
{
    Support s;
    auto start = std::chrono::steady_clock::now();
    s.delay(0);
    // A negative time must count as none, and not turn into a very long wait through an unsigned
    // conversion.
    s.delay(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    start = std::chrono::steady_clock::now();
    s.delay(1000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST(Serial, OnlyATerminalIsAPort)
{
    // A regular file, a FIFO without a writer, and character devices that
    // have no terminal settings: refused, and nothing written to them.
    char dir[] = "/tmp/taktilo-notty-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/file", fifo = std::string(dir) + "/fifo";
    // The temporary stream is closed at the end of this statement, so "keep" is in the file before
    // open is tried on it.
    std::ofstream(file) << "keep";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Support s;
    for (const std::string &path : {file, fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
        EXPECT_EQ(s.open(path.c_str(), 8, 0, 1, 9600), 0) << path;
        EXPECT_EQ(s.geterror(), "Port open failed dev: " + path + ": not a terminal");
        const unsigned char byte = 'x';
        EXPECT_EQ(s.write(1, &byte, 1), 0) << path;  // no port is open
    }
    // Reading the file back shows that the refused open did not truncate it and that the write
    // after it went nowhere.
    std::ifstream in(file);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "keep");
    // A missing device keeps its own text.
    EXPECT_EQ(s.open((std::string(dir) + "/missing").c_str(), 8, 0, 1, 9600), 0);
    EXPECT_EQ(s.geterror(), "Port open failed dev: " + std::string(dir) + "/missing: " + std::strerror(ENOENT));
    std::filesystem::remove_all(dir);
}
