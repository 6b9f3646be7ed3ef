// The keyboard library end to end through its exported functions, in a
// sandbox, with the None keyboard driver and a recording test driver
// (code "fk"; "ns" is the same driver without readbrd).
#include "board_sandbox.h"
#include "klavo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string initFailed = "Board driver initialization failed: ";

class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("FAKE_BOARD_INIT");
        unsetenv("FAKE_BOARD_WIDTH");
        unsetenv("FAKE_BOARD_HEIGHT");
    }
    void TearDown() override { klavo_configure(nullptr, nullptr); }
    boardtest::BoardSandbox sandbox;
};

// The error text as step 9 of klavo_init leaves it: the prefix and the text
// that stood before, cut to 99 characters.
std::string init_failed_after(const std::string &before) { return (initFailed + before).substr(0, 99); }

}  // namespace

TEST_F(Board, NoConfigurationAtAll)
{
    EXPECT_STREQ(klavo_geterror(), "");
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_STREQ(klavo_geterror(), "No driver specified");
}

TEST_F(Board, TooManyOperandsLeaveTheDriverUnset)
{
    sandbox.board_config("board-driver no fk\n");
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_STREQ(klavo_geterror(),
                 "No driver specified; ./board/libklavo.conf:1: Too many operands supplied for configuration item 'bo");
}

TEST_F(Board, DeviceDefaultsToTtyS0AndIsHandedToTheDriver)
{
    sandbox.board_config("board-driver fk\n");
    ASSERT_EQ(klavo_init(), 1);
    EXPECT_STREQ(boardtest::fake_board().device, "/dev/ttyS0");
    EXPECT_STREQ(klavo_geterror(), KLAVO_VERSION_TEXT " with Test board backend / 2 rows of 30 cells");
    EXPECT_EQ(klavo_size(), 30);
    EXPECT_EQ(klavo_close(), 1);
    sandbox.board_config("board-device /dev/Board0\nboard-driver fk\n");
    ASSERT_EQ(klavo_init(), 1);
    EXPECT_STREQ(boardtest::fake_board().device, "/dev/Board0");
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(Board, NoneDriverOpensWithoutADevice)
{
    sandbox.board_config("board-device /no/such/device\nboard-driver no\n");
    ASSERT_EQ(klavo_init(), 1);
    EXPECT_STREQ(klavo_geterror(), KLAVO_VERSION_TEXT " with Fake backend / 16 rows of 16 cells");
    EXPECT_EQ(klavo_size(), 16);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(klavo_read(), -1) << "read " << i;
    EXPECT_EQ(klavo_close(), 1);
    EXPECT_STREQ(klavo_geterror(), KLAVO_VERSION_TEXT " with Fake backend / 16 rows of 16 cells");
    // Open again with the same code.
    ASSERT_EQ(klavo_init(), 1);
    EXPECT_EQ(klavo_size(), 16);
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(Board, LineDiagnosticsGoToTheErrorText)
{
    // The test driver fails its initialisation without a reason of its own,
    // so the failure text shows the text that the configuration left behind.
    setenv("FAKE_BOARD_INIT", "silent", 1);
    struct Case {
        const char *config;
        const char *diagnostic;
    } cases[] = {
        // First, in a fresh process: no diagnostic, and the loaded library
        // is only logged.
        {"BOARD-DRIVER fk   # the test driver\n", ""},
        // The driver setting stays fk: "no" would open.
        {"board-driver fk\nboard-driver no extra\n",
         "./board/libklavo.conf:2: Too many operands supplied for configuration item 'board-driver'."},
        {"board-driver fk\nboard-device\n", "./board/libklavo.conf:2: Operand not supplied for configuration item 'board-device'."},
        // The keyboard library has its own items only.
        {"Board-Driver fk\nbraille-driver no\n", "./board/libklavo.conf:2: Unknown configuration item: 'braille-driver'."},
        // The first faulty line is the one named.
        {"board-driver\tfk\nfoo\n\tbar baz # comment\n", "./board/libklavo.conf:2: Unknown configuration item: 'foo'."},
    };
    for (const auto &c : cases) {
        sandbox.board_config(c.config);
        EXPECT_EQ(klavo_init(), 0) << c.config;
        // The library's words shrink where the whole would cut the line's
        // text; the whole text has them all.
        const std::string whole = initFailed + c.diagnostic;
        EXPECT_EQ(klavo_geterror(),
                  whole.size() <= 99 ? whole : ("Board driver init failed: " + std::string(c.diagnostic)).substr(0, 99))
            << c.config;
        EXPECT_EQ(std::string(klavo_geterrorfull()).substr(0, whole.size()), whole) << c.config;
        EXPECT_EQ(klavo_close(), 0);  // the failed init left nothing open
    }
}

TEST_F(Board, UnreadableConfigurationFileIsReportedAndNothingOfTheEarlierReadingIsUsed)
{
    setenv("FAKE_BOARD_INIT", "silent", 1);
    boardtest::Keep driver(TEST_BOARD_FAKE_DIR, "libklavofk-1.so");
    sandbox.board_config("board-device /dev/Board1\nboard-driver fk\n");
    EXPECT_EQ(klavo_init(), 0);
    const int inits = boardtest::fake_board().inits;

    // A file that exists but cannot be opened (a link to itself).
    std::filesystem::path file = std::filesystem::path(sandbox.path()) / "board/libklavo.conf";
    std::filesystem::remove(file);
    std::filesystem::create_symlink("libklavo.conf", file);
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_EQ(klavo_geterror(),
              std::string("Cannot open configuration file './board/libklavo.conf': ") + std::strerror(ELOOP));
    // The settings of the earlier reading are gone: no driver was opened.
    EXPECT_EQ(boardtest::fake_board().inits, inits);
}

TEST_F(Board, EveryInitStartsFromTheDefaults)
{
    // Each setting in one init, then an init whose files do not name it:
    // the second gets the default, not what the first read.
    boardtest::Keep driver(TEST_BOARD_FAKE_DIR, "libklavofk-1.so");
    struct Case {
        const char *name;
        std::string with, without;
        bool device;  // what is seen: the device the driver got, else the init's text
        std::string seenWith, seenWithout;
    } cases[] = {
        {"device", "board-driver fk\nboard-device /dev/Board0\n", "board-driver fk\n", true, "/dev/Board0",
         "/dev/ttyS0"},
        {"driver", "board-driver fk\n", "", false, KLAVO_VERSION_TEXT " with Test board backend / 2 rows of 30 cells",
         "No driver specified"},
    };
    for (const auto &c : cases) {
        for (const bool named : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (named ? " named" : " not named"));
            sandbox.board_config(named ? c.with : c.without);
            const int opened = klavo_init();
            EXPECT_EQ(c.device ? std::string(boardtest::fake_board().device) : std::string(klavo_geterror()),
                      named ? c.seenWith : c.seenWithout);
            if (opened) {
                EXPECT_EQ(klavo_close(), 1);
            }
        }
    }
}

TEST_F(Board, SettingsFromCodeTakePrecedenceAndStayUntilCleared)
{
    struct Refused {
        const char *item, *operand, *message;
    } refused[] = {
        {"bord-device", "/dev/x", "Unknown configuration item: 'bord-device'. Did you mean board-device?"},
        {"board-driver", nullptr, "Operand not supplied for configuration item 'board-driver'."},
        {"board-reconnect", "maybe", "Invalid operand specified for configuration item 'board-reconnect'."},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(klavo_configure(c.item, c.operand), 0);
        EXPECT_STREQ(klavo_geterror(), c.message);
    }
    std::vector<char> buffer(1000, 'z');
    EXPECT_EQ(klavo_checkconfig(buffer.data(), static_cast<int>(buffer.size())), 0);

    sandbox.board_config("board-driver zz\nboard-device /dev/from-the-file\n");
    EXPECT_EQ(klavo_configure("board-driver", "fk"), 1);
    EXPECT_EQ(klavo_configure("board-device", "/dev/first"), 1);
    EXPECT_EQ(klavo_configure("Board-Device", "/dev/my board #2"), 1);
    for (int init = 0; init < 2; ++init) {
        ASSERT_EQ(klavo_init(), 1) << klavo_geterrorfull();
        EXPECT_STREQ(boardtest::fake_board().device, "/dev/my board #2");
        EXPECT_EQ(klavo_close(), 1);
    }

    EXPECT_EQ(klavo_configure(nullptr, nullptr), 1);
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_STREQ(klavo_geterror(), "Cannot open board driver library libklavozz : file not found");
}

TEST_F(Board, ModuleNamesAndLoaderErrors)
{
    struct Case {
        const char *driver;
        std::string text;
    } cases[] = {
        {"x", "Cannot open board driver library x : file not found"},
        {"abc", "Cannot open board driver library abc : file not found"},
        {"zz", "Cannot open board driver library libklavozz : file not found"},
        {"te", "Cannot open board driver library libklavote : file not found"},  // a display driver code
        {"ns", "Driver symbol not found readbrd : "},
    };
    for (const auto &c : cases) {
        sandbox.board_config(std::string("board-driver ") + c.driver + "\n");
        EXPECT_EQ(klavo_init(), 0);
        EXPECT_EQ(std::string(klavo_geterror()).substr(0, c.text.size()), c.text) << c.driver;
    }
    // A full module name is used as it stands.
    sandbox.board_config("board-driver libklavofk\n");
    EXPECT_EQ(klavo_init(), 1);
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(Board, ErrorTextIsCutTo99Characters)
{
    std::string name(120, 'n');
    sandbox.board_config("board-driver " + name + "\n");
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_EQ(klavo_geterror(), ("Cannot open board driver library (file not found) " + name).substr(0, 99));
    EXPECT_EQ(std::string(klavo_geterrorfull()), "Cannot open board driver library " + name + " : file not found");
}

TEST_F(Board, ConfigurationProblemsAreNotedAndListed)
{
    sandbox.board_config("board-driver no\nboard-reconnect maybe\nbord-device x\n");
    ASSERT_EQ(klavo_init(), 1);
    const std::string success = KLAVO_VERSION_TEXT " with Fake backend / 16 rows of 16 cells";
    const std::string first = "./board/libklavo.conf:2: Invalid operand specified for configuration item 'board-reconnect'.";
    const std::string second = "./board/libklavo.conf:3: Unknown configuration item: 'bord-device'. Did you mean board-device?";
    EXPECT_EQ(std::string(klavo_geterror()), (success + "; " + first).substr(0, 99));
    EXPECT_EQ(std::string(klavo_geterrorfull()), success + "; " + first + "; " + second);
    char buffer[400];
    EXPECT_EQ(klavo_checkconfig(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer), first + "\n" + second + "\n");
    EXPECT_EQ(klavo_state(), KLAVO_CONNECTED);
    EXPECT_EQ(klavo_close(), 1);

    // A file KLAVO_CONFIG names that is not there fails the open.
    setenv("KLAVO_CONFIG", "/nonexistent-dir/board.conf", 1);
    sandbox.board_config("board-driver no\n");
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_STREQ(klavo_geterror(), "Cannot open configuration file '/nonexistent-dir/board.conf': No such file or directory");
    EXPECT_EQ(klavo_checkconfig(buffer, sizeof buffer), 1);
    unsetenv("KLAVO_CONFIG");
}

TEST_F(Board, FailedInitbrdClosesAndUnloadsTheDriver)
{
    struct Case {
        const char *env;
        const char *value;
        const char *reason;  // the driver's own, else "": the text of this init before the failure
    } cases[] = {{"FAKE_BOARD_INIT", "fail", "the test board's own failure"},
                 {"FAKE_BOARD_INIT", "silent", ""},
                 {"FAKE_BOARD_HEIGHT", "0", ""},
                 {"FAKE_BOARD_WIDTH", "0", ""}};
    sandbox.board_config("board-driver fk\n");
    for (const auto &c : cases) {
        setenv(c.env, c.value, 1);
        {
            boardtest::Keep driver(TEST_BOARD_FAKE_DIR, "libklavofk-1.so");
            const int closes = boardtest::fake_board().closes;
            EXPECT_EQ(klavo_init(), 0) << c.env << "=" << c.value;
            EXPECT_EQ(klavo_geterror(), init_failed_after(c.reason)) << c.env;
            // The failed init closed the driver (a driver that failed has
            // closed itself already; a second close is harmless) and
            // unloaded it: nothing is open, a close finds nothing.
            EXPECT_EQ(boardtest::fake_board().closes, closes + 1) << c.env;
            EXPECT_EQ(klavo_size(), 0);
            EXPECT_EQ(klavo_close(), 0);
            EXPECT_EQ(boardtest::fake_board().closes, closes + 1);
        }
        EXPECT_FALSE(boardtest::loaded("libklavofk-1.so")) << c.env;
        unsetenv(c.env);
        ASSERT_EQ(klavo_init(), 1);
        EXPECT_EQ(klavo_close(), 1);
    }
}

TEST_F(Board, CallsOutsideAnOpenKeyboardAreHarmless)
{
    EXPECT_EQ(klavo_read(), -1);
    EXPECT_EQ(klavo_close(), 0);  // nothing loaded
    EXPECT_STREQ(klavo_geterror(), "Cannot unload board driver");
    sandbox.board_config("board-driver no\n");
    ASSERT_EQ(klavo_init(), 1);
    ASSERT_EQ(klavo_close(), 1);
    EXPECT_EQ(klavo_read(), -1);  // the driver is gone
    EXPECT_EQ(klavo_close(), 0);
    EXPECT_STREQ(klavo_geterror(), "Cannot unload board driver");
    ASSERT_EQ(klavo_init(), 1);
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(Board, FailedUnloadKeepsTheDriverBound)
{
    sandbox.board_config("board-driver fk\n");
    ASSERT_EQ(klavo_init(), 1);
    boardtest::Hold hold("libklavofk-1.so");
    // Make the module resident through the library's own copy of libltdl,
    // which then refuses to unload it.
    auto foreach = boardtest::klavo_fn<int(int (*)(lt_dlhandle, void *), void *)>("lt_dlforeach");
    auto getinfo = boardtest::klavo_fn<const lt_dlinfo *(lt_dlhandle)>("lt_dlgetinfo");
    auto resident = boardtest::klavo_fn<int(lt_dlhandle)>("lt_dlmakeresident");
    struct Search {
        decltype(getinfo) info;
        lt_dlhandle found;
    } search{getinfo, nullptr};
    foreach([](lt_dlhandle h, void *data) {
        auto *s = static_cast<Search *>(data);
        const lt_dlinfo *i = s->info(h);
        if (i && i->name && std::strcmp(i->name, "libklavofk") == 0) s->found = h;
        return 0;
    }, &search);
    ASSERT_NE(search.found, nullptr);
    ASSERT_EQ(resident(search.found), 0);

    EXPECT_EQ(klavo_close(), 0);
    EXPECT_STREQ(klavo_geterror(), "Cannot unload board driver");
    EXPECT_EQ(boardtest::fake_board().closes, 1);
    // The entry points stay bound: the next close reaches the driver again.
    EXPECT_EQ(klavo_close(), 0);
    EXPECT_EQ(boardtest::fake_board().closes, 2);
}

TEST_F(Board, FailureTextsDoNotNest)
{
    setenv("FAKE_BOARD_INIT", "silent", 1);
    sandbox.board_config("board-driver fk\n");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(klavo_init(), 0);
        EXPECT_EQ(klavo_geterror(), initFailed) << "init " << i;
    }
}

TEST_F(Board, SecondInitClosesTheOpenKeyboardFirst)
{
    sandbox.board_config("board-driver fk\n");
    // Kept loaded, so that its record counts across the unload in between.
    boardtest::Keep driver(TEST_BOARD_FAKE_DIR, "libklavofk-1.so");
    ASSERT_EQ(klavo_init(), 1);
    const int closes = boardtest::fake_board().closes;
    const int inits = boardtest::fake_board().inits;
    setenv("FAKE_BOARD_WIDTH", "12", 1);
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    EXPECT_EQ(boardtest::fake_board().closes, closes + 1);
    EXPECT_EQ(boardtest::fake_board().inits, inits + 1);
    EXPECT_EQ(klavo_size(), 12);
    EXPECT_EQ(klavo_close(), 1);
    EXPECT_EQ(boardtest::fake_board().closes, closes + 2);
    EXPECT_EQ(klavo_close(), 0);  // one keyboard was open, and it is closed
}

TEST_F(Board, LocalDirectoryCanBeSwitchedOff)
{
    // ./board names the None driver; the file KLAVO_CONFIG names, read
    // after it, names fk, whose plug-in is found only in ./board.
    sandbox.board_config("board-driver no\n");
    sandbox.write("extra.conf", "board-driver fk\n");
    const std::string extra = sandbox.path() + "/extra.conf";
    struct Case {
        const char *value;  // of KLAVO_NO_LOCAL
        bool extra;         // KLAVO_CONFIG names extra.conf
        int result;
        const char *text;
    } cases[] = {
        // Neither the configuration nor the plug-in in ./board is read.
        {"1", false, 0, "No driver specified"},
        {"1", true, 0, "Cannot open board driver library libklavofk : file not found"},
        {"0", false, 1, KLAVO_VERSION_TEXT " with Fake backend / 16 rows of 16 cells"},
        {"0", true, 1, KLAVO_VERSION_TEXT " with Test board backend / 2 rows of 30 cells"},
    };
    for (const auto &c : cases) {
        setenv("KLAVO_NO_LOCAL", c.value, 1);
        if (c.extra)
            setenv("KLAVO_CONFIG", extra.c_str(), 1);
        else
            unsetenv("KLAVO_CONFIG");
        EXPECT_EQ(klavo_init(), c.result) << "KLAVO_NO_LOCAL=" << c.value << " extra " << c.extra;
        EXPECT_STREQ(klavo_geterror(), c.text) << "KLAVO_NO_LOCAL=" << c.value << " extra " << c.extra;
        if (c.result) {
            EXPECT_EQ(klavo_close(), 1);
        }
    }
    unsetenv("KLAVO_NO_LOCAL");
    unsetenv("KLAVO_CONFIG");
}

TEST_F(Board, UnreadableConfigurationIsTheReasonGivenWithoutADriver)
{
    const std::filesystem::path file = std::filesystem::path(sandbox.path()) / "board/libklavo.conf";
    std::filesystem::remove(file);
    std::filesystem::create_symlink("libklavo.conf", file);
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_EQ(klavo_geterror(), "Cannot open configuration file './board/libklavo.conf': " +
                                    std::string(std::strerror(ELOOP)));
}
