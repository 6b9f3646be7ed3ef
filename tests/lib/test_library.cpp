// The display library end to end through its exported functions, in a
// sandbox, with the None driver and a recording test driver (code "fk").
#include "fake/loaded_fake.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <ltdl.h>
#include <string>
#include <unistd.h>
#include <vector>

using testsupport::Sandbox;

namespace {

std::string cells_text(const FakeRecord &r) { return std::string(r.text, r.text + r.cells); }

std::string padded(const std::string &s, std::size_t cells) { return s + std::string(cells - s.size(), ' '); }

class Library : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("FAKE_INIT"); }
    void TearDown() override { taktilo_configure(nullptr, nullptr); }
    Sandbox sandbox;
};

}  // namespace

TEST_F(Library, NoConfigurationAtAll)
{
    EXPECT_STREQ(taktilo_geterror(), "");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_STREQ(taktilo_geterror(), "No driver specified");
}

TEST_F(Library, DeviceDefaultsToTtyS0AndIsHandedToTheDriver)
{
    sandbox.display_config("braille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1);
    EXPECT_STREQ(fake().device, "/dev/ttyS0");
    EXPECT_EQ(taktilo_close(), 1);
    sandbox.display_config("braille-device /dev/Braille0\nbraille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1);
    EXPECT_STREQ(fake().device, "/dev/Braille0");
    EXPECT_EQ(taktilo_close(), 1);
}

TEST_F(Library, NoneDriverOpensAndShowsItsSummary)
{
    sandbox.display_config("braille-driver no\n");
    ASSERT_EQ(taktilo_init(), 1);
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);
    key_event key = taktilo_read();
    EXPECT_EQ(key.type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 1);
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells");
    // Close and open again with the same code.
    ASSERT_EQ(taktilo_init(), 1);
    EXPECT_EQ(taktilo_close(), 1);
}

TEST_F(Library, BannerAndWriteSemantics)
{
    sandbox.display_config("braille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1);
    FakeRecord &r = fake();
    EXPECT_EQ(r.writes, 1);
    EXPECT_EQ(cells_text(r), padded(TAKTILO_VERSION_TEXT, 40));
    EXPECT_EQ(r.dots[0], taktilo_ascii2braille('l'));

    taktilo_write("abc", 3);
    taktilo_render();
    EXPECT_EQ(cells_text(r), padded("abc", 40));
    EXPECT_EQ(r.dots[0], 0x01);
    EXPECT_EQ(r.dots[1], 0x03);
    EXPECT_EQ(r.dots[2], 0x09);
    for (int i = 3; i < 40; ++i) ASSERT_EQ(r.dots[i], 0x00);

    std::string longer(60, 'x');
    longer[39] = 'y';
    taktilo_write(longer.c_str(), 60);
    taktilo_render();
    EXPECT_EQ(cells_text(r), longer.substr(0, 40));

    taktilo_write("abc", -5);
    taktilo_render();
    EXPECT_EQ(cells_text(r), std::string(40, ' '));

    taktilo_write("a\0c", 3);
    taktilo_render();
    EXPECT_EQ(r.text[1], '\0');
    EXPECT_EQ(r.dots[1], 0xC8);  // NUL goes through table entry 0
    EXPECT_EQ(r.dots[2], 0x09);
    EXPECT_EQ(taktilo_close(), 1);
}

TEST_F(Library, FilterAddsDotsUntilTheNextWrite)
{
    sandbox.display_config("braille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1);
    FakeRecord &r = fake();
    taktilo_write("abc", 3);
    taktilo_filter(0xC0, 0);
    taktilo_filter(0xFF, 40);
    taktilo_filter(0xFF, -1);
    taktilo_render();
    EXPECT_EQ(r.dots[0], 0xC1);
    EXPECT_EQ(r.text[0], 'a');
    for (int i = 1; i < 40; ++i) EXPECT_EQ(r.dots[i], taktilo_ascii2braille(r.text[i])) << i;
    taktilo_write("abc", 3);
    taktilo_render();
    EXPECT_EQ(r.dots[0], 0x01);
    EXPECT_EQ(taktilo_close(), 1);
}

TEST_F(Library, TwoRowsOfFortyCells)
{
    setenv("FAKE_HEIGHT", "2", 1);
    sandbox.display_config("braille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1);
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with Fake backend / 2 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);
    std::string text(80, 'q');
    taktilo_write(text.c_str(), 80);
    taktilo_filter(0x80, 79);
    taktilo_render();
    EXPECT_EQ(fake().cells, 80);
    EXPECT_EQ(fake().dots[79], taktilo_ascii2braille('q') | 0x80);
    EXPECT_EQ(taktilo_close(), 1);
    unsetenv("FAKE_HEIGHT");
}

TEST_F(Library, ReadConvertsChordsAndPassesTheRestOn)
{
    // DOTS 'a'; DOTS_COMMAND 'a'; ROUTING 7; COMMAND 401; DOTS 0xBA (no character); DOTS space.
    setenv("FAKE_KEYS", "1:1:0,4:1:0,2:0:7,3:0:401,1:186:9,1:0:0", 1);
    sandbox.display_config("braille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1);
    struct Expected {
        int type, code;
        unsigned char dots;
    } expected[] = {{KEY_DOTS, 0x61, 0x01}, {KEY_COMMAND, 411, 0x01}, {KEY_ROUTING, 7, 0},
                    {KEY_COMMAND, 401, 0},  {KEY_DOTS, 0, 0xBA},      {KEY_DOTS, 32, 0x00}};
    for (const auto &e : expected) {
        key_event k = taktilo_read();
        EXPECT_EQ(k.type, e.type);
        EXPECT_EQ(k.code, e.code);
        EXPECT_EQ(k.dots, e.dots);
        EXPECT_EQ(k.spare, 77);  // passed on unchanged
    }
    key_event none = taktilo_read();
    EXPECT_EQ(none.type, KEY_NONE);
    EXPECT_EQ(none.code, 12345);
    EXPECT_EQ(taktilo_close(), 1);
    unsetenv("FAKE_KEYS");
}

TEST_F(Library, RoutingOutsideTheCellsIsDropped)
{
    struct Case {
        const char *width, *height, *keys;
        std::vector<int> codes;  // the routing codes that come through, in turn
    } cases[] = {
        {"40", "1", "2:0:-1,2:0:40,2:0:39,2:0:0,2:0:254,2:0:-2147483648", {39, 0}},
        // The cells of one row count: 80 is past the row.
        {"80", "2", "2:0:79,2:0:80,2:0:159,2:0:1", {79, 1}},
    };
    sandbox.display_config("braille-driver fk\n");
    for (const auto &c : cases) {
        setenv("FAKE_WIDTH", c.width, 1);
        setenv("FAKE_HEIGHT", c.height, 1);
        setenv("FAKE_KEYS", c.keys, 1);
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
        std::vector<int> codes;
        for (int i = 0; i < 8; ++i) {
            const key_event k = taktilo_read();
            if (k.type == KEY_ROUTING) codes.push_back(k.code);
            else EXPECT_EQ(k.type, KEY_NONE);
        }
        EXPECT_EQ(codes, c.codes) << c.keys;
        EXPECT_EQ(taktilo_close(), 1);
    }
    unsetenv("FAKE_WIDTH");
    unsetenv("FAKE_HEIGHT");
    unsetenv("FAKE_KEYS");
}

TEST_F(Library, ChordConversionUsesTheTableInForce)
{
    std::vector<std::uint8_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
    sandbox.write("braille/ident.tbl", identity);
    setenv("FAKE_KEYS", "1:1:0,4:1:0", 1);
    sandbox.display_config("braille-driver fk\ndot-translation ident.tbl\n");
    ASSERT_EQ(taktilo_init(), 1);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(sandbox.path()));
    EXPECT_EQ(taktilo_ascii2braille('a'), 'a');  // the relative name was found in ./braille
    EXPECT_EQ(taktilo_read().code, 0x01);
    EXPECT_EQ(taktilo_read().code, 314 + 0x01);
    EXPECT_EQ(taktilo_close(), 1);
    unsetenv("FAKE_KEYS");
}

TEST_F(Library, FailedInitbrlReportsTheDriversReasonAndUndoesTheOpen)
{
    // The driver's own text where it gives one; the loader's text where the
    // driver said nothing (it returned success with a record not filled).
    struct Case {
        const char *env;
        const char *value;
        const char *text;
    } cases[] = {
        {"FAKE_INIT", "fail", "Braille driver initialization failed: the fake driver's own failure"},
        {"FAKE_HEIGHT", "0", "Braille driver initialization failed: Library libtaktilofk loaded"},
        {"FAKE_WIDTH", "0", "Braille driver initialization failed: Library libtaktilofk loaded"},
        {"FAKE_INIT", "nodots", "Braille driver initialization failed: Library libtaktilofk loaded"},
        {"FAKE_WIDTH", "-1", "Braille driver initialization failed: Library libtaktilofk loaded"},
    };
    sandbox.display_config("braille-driver fk\n");
    // The cases run in this order: a reason given by an earlier failure of
    // the still loaded driver does not stand for a later one.
    for (const auto &c : cases) {
        setenv(c.env, c.value, 1);
        {
            // Kept loaded, so that its record outlives the unload.
            void *keep = dlopen((std::string(testsupport::extra_plugin_dir()) + "/libtaktilofk-7.so").c_str(),
                                RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(keep, nullptr);
            const int closes = fake().closes;
            EXPECT_EQ(taktilo_init(), 0) << c.env << "=" << c.value;
            EXPECT_STREQ(taktilo_geterror(), c.text) << c.env << "=" << c.value;
            // The failed init closed the driver itself (what it allocated is
            // freed) and unloaded it: nothing is open, a close finds nothing.
            EXPECT_EQ(fake().closes, closes + 1) << c.env;
            EXPECT_EQ(taktilo_size(), 0);
            EXPECT_EQ(taktilo_close(), 0);
            EXPECT_EQ(fake().closes, closes + 1);
            dlclose(keep);
        }
        EXPECT_EQ(dlopen("libtaktilofk-7.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << c.env;
        unsetenv(c.env);
        ASSERT_EQ(taktilo_init(), 1);
        EXPECT_EQ(taktilo_close(), 1);
    }
}

TEST_F(Library, SerialDriverSaysWhyItsPortCannotBeUsed)
{
    testsupport::PtyDevice device;
    // Another program holds the line the way the drivers do: a lock.
    int held = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    struct Case {
        std::string device;
        std::string text;
    } cases[] = {
        {"/dev/ttyZ9",
         "Braille driver initialization failed: Port open failed dev: /dev/ttyZ9: No such file or directory"},
        {device.path(), "Braille driver initialization failed: Port open failed dev: " + device.path() +
                            ": in use by another program"},
        {"/dev/null", "Braille driver initialization failed: Port open failed dev: /dev/null: not a terminal"},
    };
    for (const auto &c : cases) {
        sandbox.display_config("braille-driver al\nbraille-device " + c.device + "\n");
        EXPECT_EQ(taktilo_init(), 0);
        EXPECT_EQ(taktilo_geterror(), c.text);
        EXPECT_EQ(taktilo_close(), 0);  // the failed init left nothing open
    }
    ::close(held);
}

TEST_F(Library, ALongDeviceNameLeavesTheReasonInTheText)
{
    // The whole text where it fits; the library's shorter words where only
    // they leave room; the reason before the device where even that is too
    // long. The whole text is always the usual one.
    const std::string middle = "/dev/" + std::string(15, 'y');
    const std::string longest = "/dev/" + std::string(80, 'x');
    const std::string reason = "No such file or directory";
    struct Case {
        std::string device, text;
    } cases[] = {
        {"/dev/ttyZ9", "Braille driver initialization failed: Port open failed dev: /dev/ttyZ9: " + reason},
        {middle, "Braille driver init failed: Port open failed dev: " + middle + ": " + reason},
        {longest, ("Braille driver init failed: Port open failed (" + reason + ") dev: " + longest).substr(0, 99)},
    };
    for (const auto &c : cases) {
        sandbox.display_config("braille-driver al\nbraille-device " + c.device + "\n");
        EXPECT_EQ(taktilo_init(), 0);
        EXPECT_EQ(std::string(taktilo_geterror()), c.text);
        EXPECT_EQ(std::string(taktilo_geterrorfull()),
                  "Braille driver initialization failed: Port open failed dev: " + c.device + ": " + reason);
    }
}

TEST_F(Library, ConfigurationProblemsAreNotedListedAndATableThatCannotBeReadFails)
{
    const std::string local = "./braille/libtaktilo.conf";
    const std::string missingTable = sandbox.path() + "/no-such.tbl";
    // Faulty lines do not stop the open: its text names the first, the
    // whole text every one.
    sandbox.display_config("braille-driver no\nbraile-device /dev/x\nbraille-reconnect maybe\nbraille-device\n");
    ASSERT_EQ(taktilo_init(), 1);
    const std::string success = TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells";
    const std::string first = local + ":2: Unknown configuration item: 'braile-device'. Did you mean braille-device?";
    EXPECT_EQ(std::string(taktilo_geterror()), (success + "; " + first).substr(0, 99));
    EXPECT_EQ(std::string(taktilo_geterrorfull()),
              success + "; " + first + "; " + local +
                  ":3: Invalid operand specified for configuration item 'braille-reconnect'.; " + local +
                  ":4: Operand not supplied for configuration item 'braille-device'.");
    EXPECT_EQ(taktilo_close(), 1);

    // A dot translation table that cannot be read fails the open, as a
    // text table that does not compile does.
    sandbox.display_config("braille-driver no\ndot-translation " + missingTable + "\n");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_EQ(std::string(taktilo_geterror()),
              "Cannot read dot translation table '" + missingTable + "': No such file or directory");
    EXPECT_EQ(taktilo_close(), 0);  // nothing was opened

    // The check lists every problem with its place, tables included, and
    // opens nothing.
    sandbox.display_config("braille-driver no\nbraile-device /dev/x\ndot-translation " + missingTable +
                           "\ntext-table no-such-table.ctb\nbraille-reconnect maybe\n");
    const std::string all = local + ":2: Unknown configuration item: 'braile-device'. Did you mean braille-device?\n" +
                            local + ":5: Invalid operand specified for configuration item 'braille-reconnect'.\n" +
                            local + ":3: Cannot read dot translation table '" + missingTable +
                            "': No such file or directory\n" + local +
                            ":4: Cannot compile text table: Cannot resolve table 'no-such-table.ctb'\n";
    std::vector<char> buffer(1000, 'z');
    EXPECT_EQ(taktilo_checkconfig(buffer.data(), static_cast<int>(buffer.size())), 4);
    EXPECT_EQ(std::string(buffer.data()), all);
    EXPECT_EQ(taktilo_state(), TAKTILO_CLOSED);
    // Cut to the buffer, with its NUL; the count stays.
    char small[12];
    EXPECT_EQ(taktilo_checkconfig(small, sizeof small), 4);
    EXPECT_EQ(std::string(small), all.substr(0, 11));
    EXPECT_EQ(taktilo_checkconfig(nullptr, 0), 4);

    // A sound configuration: none, and an empty list.
    sandbox.display_config("braille-driver no\n");
    EXPECT_EQ(taktilo_checkconfig(buffer.data(), static_cast<int>(buffer.size())), 0);
    EXPECT_EQ(std::string(buffer.data()), "");

    // The check leaves an open display's settings alone: the display stays
    // open and keeps its text.
    ASSERT_EQ(taktilo_init(), 1);
    sandbox.display_config("bogus\n");
    EXPECT_EQ(taktilo_checkconfig(buffer.data(), static_cast<int>(buffer.size())), 1);
    EXPECT_EQ(std::string(buffer.data()), local + ":1: Unknown configuration item: 'bogus'.\n");
    EXPECT_EQ(std::string(taktilo_geterror()), success);
    EXPECT_EQ(taktilo_state(), TAKTILO_CONNECTED);
    EXPECT_EQ(taktilo_close(), 1);

    // A file TAKTILO_CONFIG names that is not there is a problem too.
    setenv("TAKTILO_CONFIG", "/nonexistent-dir/extra.conf", 1);
    EXPECT_EQ(taktilo_checkconfig(buffer.data(), static_cast<int>(buffer.size())), 2);
    EXPECT_EQ(std::string(buffer.data()),
              local + ":1: Unknown configuration item: 'bogus'.\n"
                      "Cannot open configuration file '/nonexistent-dir/extra.conf': No such file or directory\n");
    unsetenv("TAKTILO_CONFIG");
}

TEST_F(Library, SettingsFromCodeTakePrecedenceAndStayUntilCleared)
{
    // Refused with the reader's texts, and nothing set.
    struct Refused {
        const char *item, *operand, *message;
    } refused[] = {
        {"braile-device", "/dev/x", "Unknown configuration item: 'braile-device'. Did you mean braille-device?"},
        {"braille-device", nullptr, "Operand not supplied for configuration item 'braille-device'."},
        {"braille-device", "", "Operand not supplied for configuration item 'braille-device'."},
        {"braille-reconnect", "maybe", "Invalid operand specified for configuration item 'braille-reconnect'."},
        {"text-display", "braille", "Invalid operand specified for configuration item 'text-display'."},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(taktilo_configure(c.item, c.operand), 0);
        EXPECT_STREQ(taktilo_geterror(), c.message);
    }
    sandbox.display_config("braille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1);
    EXPECT_STREQ(fake().device, "/dev/ttyS0");
    EXPECT_EQ(taktilo_close(), 1);

    // Read after the files: the driver and device of code, not of the file;
    // the operand whole, the item's name in any case.
    sandbox.display_config("braille-driver zz\nbraille-device /dev/from-the-file\n");
    EXPECT_EQ(taktilo_configure("braille-driver", "fk"), 1);
    EXPECT_EQ(taktilo_configure("BRAILLE-DEVICE", "/dev/my braille #1"), 1);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterrorfull();
    EXPECT_STREQ(fake().device, "/dev/my braille #1");
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with Fake backend / 1 rows of 40 cells");
    // A later setting replaces the earlier, for the next init: the display
    // open keeps its device.
    EXPECT_EQ(taktilo_configure("braille-device", "/dev/second"), 1);
    EXPECT_STREQ(fake().device, "/dev/my braille #1");
    EXPECT_EQ(taktilo_close(), 1);
    for (int init = 0; init < 2; ++init) {
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterrorfull();
        EXPECT_STREQ(fake().device, "/dev/second");
        EXPECT_EQ(taktilo_close(), 1);
    }

    // The check reads them too; a table set from code is checked as one
    // of a file, without a place.
    const std::string missingTable = sandbox.path() + "/no-such.tbl";
    EXPECT_EQ(taktilo_configure("dot-translation", missingTable.c_str()), 1);
    std::vector<char> buffer(1000, 'z');
    EXPECT_EQ(taktilo_checkconfig(buffer.data(), static_cast<int>(buffer.size())), 1);
    const std::string unreadable = "Cannot read dot translation table '" + missingTable + "': No such file or directory";
    EXPECT_EQ(std::string(buffer.data()), unreadable + "\n");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_EQ(std::string(taktilo_geterror()), unreadable);

    // Cleared: the files alone again. Without a driver the whole text says
    // what was set from code beside the files read.
    EXPECT_EQ(taktilo_configure(nullptr, nullptr), 1);
    EXPECT_EQ(taktilo_checkconfig(buffer.data(), static_cast<int>(buffer.size())), 0);
    sandbox.display_config("");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_STREQ(taktilo_geterror(), "No driver specified");
    EXPECT_EQ(taktilo_configure("braille-device", "/dev/x"), 1);
    EXPECT_EQ(taktilo_init(), 0);
    const std::string full = taktilo_geterrorfull();
    EXPECT_TRUE(full.starts_with("No driver specified (braille-driver): read ")) << full;
    EXPECT_TRUE(full.ends_with("; set from code: braille-device")) << full;
}

TEST_F(Library, ModuleNamesAndLoaderErrors)
{
    struct Case {
        const char *driver;
        std::string text;
    } cases[] = {
        {"x", "Cannot open braille driver library x : file not found"},
        {"abc", "Cannot open braille driver library abc : file not found"},
        {"zz", "Cannot open braille driver library libtaktilozz : file not found"},
        {"ns", "Driver symbol not found setbrlstat : "},
    };
    for (const auto &c : cases) {
        sandbox.display_config(std::string("braille-driver ") + c.driver + "\n");
        EXPECT_EQ(taktilo_init(), 0);
        EXPECT_EQ(std::string(taktilo_geterror()).substr(0, c.text.size()), c.text) << c.driver;
    }
    // The full module name is used as it stands.
    sandbox.display_config("braille-driver libtaktilofk\n");
    EXPECT_EQ(taktilo_init(), 1);
    EXPECT_EQ(taktilo_close(), 1);
}

TEST_F(Library, ErrorTextIsCutTo99CharactersAfterItsReason)
{
    // A name too long for the text: the reason comes before it in the 99
    // characters, and the whole text has both in their usual order.
    std::string name(120, 'n');
    sandbox.display_config("braille-driver " + name + "\n");
    EXPECT_EQ(taktilo_init(), 0);
    std::string expected = ("Cannot open braille driver library (file not found) " + name).substr(0, 99);
    EXPECT_EQ(taktilo_geterror(), expected);
    EXPECT_EQ(std::string(taktilo_geterrorfull()), "Cannot open braille driver library " + name + " : file not found");
}

TEST_F(Library, RelativeTableFoundFromADeepCurrentDirectory)
{
    // A current directory of any length: the table's name is joined to the
    // data directory, nothing is saved or changed.
    std::vector<std::uint8_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
    sandbox.write("braille/ident.tbl", identity);
    sandbox.display_config("braille-driver fk\ndot-translation ident.tbl\n");
    std::filesystem::path deep = std::filesystem::path(sandbox.path()) / std::string(150, 'd') / std::string(150, 'e');
    std::filesystem::create_directories(deep);
    std::filesystem::create_directory_symlink(std::filesystem::path(sandbox.path()) / "braille", deep / "braille");
    std::filesystem::current_path(deep);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(std::filesystem::current_path(), deep);
    EXPECT_EQ(taktilo_ascii2braille('a'), 'a');
    EXPECT_EQ(taktilo_close(), 1);
    std::filesystem::current_path(sandbox.path());
}

TEST_F(Library, RelativeTableWithoutAnyDataDirectory)
{
    // No data directory and no ./braille: a relative table name cannot be
    // found, an absolute one and the built-in table need no directory.
    std::vector<std::uint8_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
    sandbox.write("ident.tbl", identity);
    const std::string plugins = sandbox.path() + "/braille";
    const std::string config = sandbox.path() + "/extra.conf";
    std::filesystem::create_directory(sandbox.path() + "/elsewhere");
    std::filesystem::current_path(sandbox.path() + "/elsewhere");
    setenv("TAKTILO_CONFIG", config.c_str(), 1);
    struct Case {
        std::string table;
        int result;
        const char *text;
    } cases[] = {
        {"", 1, nullptr},
        {"dot-translation " + sandbox.path() + "/ident.tbl\n", 1, nullptr},
        {"dot-translation ident.tbl\n", 0, "Cannot move to data directory ./braille"},
    };
    for (const auto &c : cases) {
        sandbox.write("extra.conf", "braille-driver " + plugins + "/libtaktilono\n" + c.table);
        EXPECT_EQ(taktilo_init(), c.result) << c.table << taktilo_geterror();
        if (c.text) {
            EXPECT_STREQ(taktilo_geterror(), c.text);
        }
        if (c.result) {
            EXPECT_EQ(taktilo_ascii2braille('a'), c.table.empty() ? 0x01 : 'a') << c.table;
            EXPECT_EQ(taktilo_close(), 1);
        }
    }
    unsetenv("TAKTILO_CONFIG");
    std::filesystem::current_path(sandbox.path());
}

TEST_F(Library, CallsOutsideAnOpenDisplayAreHarmless)
{
    taktilo_display("nothing open");
    taktilo_filter(0xFF, 0);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);
    sandbox.display_config("braille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1);
    ASSERT_EQ(taktilo_close(), 1);
    EXPECT_EQ(taktilo_size(), 0);  // no display is open
    taktilo_display("closed again");  // the driver's buffers are gone
    EXPECT_EQ(taktilo_read().type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 0);  // nothing loaded any more
    EXPECT_STREQ(taktilo_geterror(), "Cannot unload Braille driver");
}

TEST_F(Library, SearchPathOfTheApplicationIsLeftAsItWas)
{
    // The application uses libltdl itself, with a search path of its own.
    ASSERT_EQ(lt_dlinit(), 0);
    ASSERT_EQ(lt_dlsetsearchpath("/nonexistent/application"), 0);
    struct Case {
        const char *driver;
        int result;
    } cases[] = {{"fk", 1}, {"libtaktilofk", 1}, {"zz", 0}, {"libtaktilozz", 0}, {"ns", 0}, {"libtaktilons", 0}};
    for (const auto &c : cases) {
        sandbox.display_config(std::string("braille-driver ") + c.driver + "\n");
        EXPECT_EQ(taktilo_init(), c.result) << c.driver << ": " << taktilo_geterror();
        EXPECT_STREQ(lt_dlgetsearchpath(), "/nonexistent/application") << c.driver;
        if (c.result) {
            EXPECT_EQ(taktilo_close(), 1);
        }
        EXPECT_STREQ(lt_dlgetsearchpath(), "/nonexistent/application") << c.driver;
    }
    // ./braille is no directory of the application's: its own lookups do not
    // find the plug-ins there.
    EXPECT_EQ(lt_dlopenext("libtaktilofk"), nullptr);
    EXPECT_EQ(lt_dlexit(), 0);
}

TEST_F(Library, ManyFailedOpensLeaveNothingBehind)
{
    // A missing plug-in, a plug-in without an entry point, a failing
    // driver: each undoes its work, so the thousandth is like the first.
    struct Case {
        const char *driver;
        const char *text;
    } cases[] = {
        {"zz", "Cannot open braille driver library libtaktilozz : file not found"},
        {"ns", "Driver symbol not found setbrlstat : "},
        {"fk", "Braille driver initialization failed: the fake driver's own failure"},
    };
    setenv("FAKE_INIT", "fail", 1);
    ASSERT_EQ(lt_dlinit(), 0);
    const char *path = lt_dlgetsearchpath();
    const std::string before = path ? path : "";
    for (int i = 0; i < 1000; ++i) {
        const auto &c = cases[i % 3];
        sandbox.display_config(std::string("braille-driver ") + c.driver + "\n");
        ASSERT_EQ(taktilo_init(), 0) << c.driver;
        ASSERT_EQ(std::string(taktilo_geterror()).substr(0, std::strlen(c.text)), c.text) << c.driver;
    }
    path = lt_dlgetsearchpath();
    EXPECT_EQ(path ? path : "", before);
    EXPECT_EQ(lt_dlexit(), 0);
    unsetenv("FAKE_INIT");
    for (const char *file : {"libtaktilons-7.so", "libtaktilofk-7.so"})
        EXPECT_EQ(dlopen(file, RTLD_NOW | RTLD_NOLOAD), nullptr) << file << " stays loaded";
    // And a display opens after them, at the size it has now.
    setenv("FAKE_WIDTH", "80", 1);
    sandbox.display_config("braille-driver fk\n");
    EXPECT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), 80);
    EXPECT_EQ(taktilo_close(), 1);
    unsetenv("FAKE_WIDTH");
}

TEST_F(Library, DriverCodeLoadsOnlyFromTheDriverDirectories)
{
    // A module description file in ./braille that names a plug-in file in
    // another directory: that file is not taken.
    const std::string elsewhere = sandbox.path() + "/elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::copy_file(std::string(testsupport::extra_plugin_dir()) + "/libtaktilofk-7.so",
                               elsewhere + "/libtaktiloqq-7.so");
    sandbox.write("braille/libtaktiloqq.la",
                  "dlname='libtaktiloqq-7.so'\ninstalled=yes\nshouldnotlink=yes\nlibdir='" + elsewhere + "'\n");
    sandbox.display_config("braille-driver qq\n");
    // Nor is it loaded on the way: its constructor would leave a mark.
    const std::string mark = sandbox.path() + "/loaded";
    setenv("FAKE_LOADED", mark.c_str(), 1);
    EXPECT_EQ(taktilo_init(), 0);
    unsetenv("FAKE_LOADED");
    EXPECT_STREQ(taktilo_geterror(),
                 "Cannot open braille driver library libtaktiloqq : module file outside the driver directories");
    EXPECT_EQ(dlopen((elsewhere + "/libtaktiloqq-7.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_FALSE(std::filesystem::exists(mark)) << "the module elsewhere was loaded";
}

TEST_F(Library, LocalDirectoryCanBeSwitchedOff)
{
    // ./braille names the None driver; the file TAKTILO_CONFIG names, read
    // after it, names fk, whose plug-in is found only in ./braille.
    sandbox.display_config("braille-driver no\n");
    sandbox.write("extra.conf", "braille-driver fk\n");
    const std::string extra = sandbox.path() + "/extra.conf";
    struct Case {
        const char *value;  // of TAKTILO_NO_LOCAL
        bool extra;         // TAKTILO_CONFIG names extra.conf
        int result;
        const char *text;
    } cases[] = {
        // Neither the configuration nor the plug-in in ./braille is read.
        {"1", false, 0, "No driver specified"},
        {"1", true, 0, "Cannot open braille driver library libtaktilofk : file not found"},
        {"0", false, 1, TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells"},
        {"0", true, 1, TAKTILO_VERSION_TEXT " with Fake backend / 1 rows of 40 cells"},
        {"", false, 1, TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells"},
    };
    for (const auto &c : cases) {
        setenv("TAKTILO_NO_LOCAL", c.value, 1);
        if (c.extra)
            setenv("TAKTILO_CONFIG", extra.c_str(), 1);
        else
            unsetenv("TAKTILO_CONFIG");
        EXPECT_EQ(taktilo_init(), c.result) << "TAKTILO_NO_LOCAL=" << c.value << " extra " << c.extra;
        EXPECT_STREQ(taktilo_geterror(), c.text) << "TAKTILO_NO_LOCAL=" << c.value << " extra " << c.extra;
        if (c.result) {
            EXPECT_EQ(taktilo_close(), 1);
        }
    }
    unsetenv("TAKTILO_NO_LOCAL");
    unsetenv("TAKTILO_CONFIG");
}

TEST_F(Library, SecondInitClosesTheOpenDisplayFirst)
{
    sandbox.display_config("braille-driver fk\n");
    // Kept loaded, so that its record counts across the unload in between.
    void *keep = dlopen((std::string(testsupport::extra_plugin_dir()) + "/libtaktilofk-7.so").c_str(),
                        RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(keep, nullptr);
    ASSERT_EQ(taktilo_init(), 1);
    const int closes = fake().closes;
    const int inits = fake().inits;
    // The same display again, then another size: each init closes what is
    // open before it opens.
    setenv("FAKE_WIDTH", "80", 1);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(fake().closes, closes + 1);
    EXPECT_EQ(fake().inits, inits + 1);
    EXPECT_EQ(taktilo_size(), 80);
    unsetenv("FAKE_WIDTH");
    EXPECT_EQ(taktilo_close(), 1);
    EXPECT_EQ(fake().closes, closes + 2);
    EXPECT_EQ(taktilo_close(), 0);  // one display was open, and it is closed
    dlclose(keep);
}

TEST_F(Library, UnreadableConfigurationIsTheReasonGivenWithoutADriver)
{
    // The only configuration exists but cannot be opened (a link to itself):
    // its text is the one the failed init leaves, not "No driver specified".
    const std::string file = sandbox.path() + "/braille/libtaktilo.conf";
    std::filesystem::remove(file);
    std::filesystem::create_symlink("libtaktilo.conf", file);
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_EQ(taktilo_geterror(), "Cannot open configuration file './braille/libtaktilo.conf': " +
                                      std::string(std::strerror(ELOOP)));
}

TEST_F(Library, EveryInitStartsFromTheDefaults)
{
    // Each setting in one init, then an init whose files do not name it:
    // the second gets the default, not what the first read.
    std::vector<std::uint8_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
    sandbox.write("braille/ident.tbl", identity);
    // What an open shows of the setting: the device the driver got, the
    // init's outcome, the dots of 'a', the dots of a Greek alpha.
    auto device = [] { return std::string(fake().device); };
    auto outcome = [] { return std::string(taktilo_geterror()); };
    auto letter = [] { return std::to_string(taktilo_ascii2braille('a')); };
    auto alpha = [] {
        taktilo_writeutf8("\xCE\xB1", 2);
        taktilo_render();
        return std::to_string(fake().dots[0]);
    };
    struct Case {
        const char *name;
        std::string with, without;
        std::function<std::string()> observe;
        std::string seenWith, seenWithout;
    } cases[] = {
        {"device", "braille-driver fk\nbraille-device /dev/Braille0\n", "braille-driver fk\n", device, "/dev/Braille0",
         "/dev/ttyS0"},
        {"driver", "braille-driver fk\n", "", outcome, TAKTILO_VERSION_TEXT " with Fake backend / 1 rows of 40 cells",
         "No driver specified"},
        {"dot-translation", "braille-driver fk\ndot-translation ident.tbl\n", "braille-driver fk\n", letter, "97", "1"},
        {"text-table", "braille-driver fk\ntext-table el.ctb\n", "braille-driver fk\n", alpha, "1", "255"},
    };
    for (const auto &c : cases) {
        for (const bool named : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (named ? " named" : " not named"));
            sandbox.display_config(named ? c.with : c.without);
            const int opened = taktilo_init();
            EXPECT_EQ(c.observe(), named ? c.seenWith : c.seenWithout);
            if (opened) {
                EXPECT_EQ(taktilo_close(), 1);
            }
        }
    }
}

TEST_F(Library, AWaitWithoutAPortAsksTheDriverEveryFewMilliseconds)
{
    // No port to poll: the wait sleeps in steps of a few milliseconds and
    // asks the driver after each, until its time is up. Bounds with room
    // for a loaded machine: at least 20 asks in 400 ms (steps of 20 ms on
    // average), at most 150 (a step is never shorter than it asks), little
    // processor time.
    sandbox.display_config("braille-driver fk\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    auto cpu_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    const int reads = fake().reads;
    const double cpu = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(taktilo_wait(400).type, KEY_NONE);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const int asked = fake().reads - reads;
    EXPECT_GE(took.count(), 399);
    EXPECT_LT(took.count(), 1400);
    EXPECT_GE(asked, 20);
    EXPECT_LE(asked, 150);
    EXPECT_LT(cpu_ms() - cpu, 100) << "the wait spun";
    EXPECT_EQ(taktilo_close(), 1);
}
