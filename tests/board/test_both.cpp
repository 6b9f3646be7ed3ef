// The display library and the keyboard library in one process. Built twice:
// with libklavo-1 first in the search order, so that every outside caller of
// libltdl (the display library too) reaches the keyboard library's copy, and
// with the shared libltdl first, so that the two libraries run on separate
// copies. Either way each library keeps its own state, error text, item
// table and plug-in.
//   BOTH_SUITE         the name of the test suite
//   BOTH_KLAVO_FIRST   1 when libklavo-1 comes first
#include "board_sandbox.h"
#include "klavo.h"
#include "taktilo.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace {

const char *const displaySummary = TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells";
const char *const boardSummary = KLAVO_VERSION_TEXT " with Fake backend / 16 rows of 16 cells";

// The file that defines an address, for failure messages.
std::string where(void *address)
{
    Dl_info info{};
    return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "nowhere";
}

bool loaded(const char *file)
{
    void *h = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

}  // namespace

class BOTH_SUITE : public ::testing::Test {
protected:
    boardtest::BoardSandbox sandbox;
};

TEST_F(BOTH_SUITE, LibltdlCopyOfOutsideCallersIsTheOneNamed)
{
    void *global = dlsym(RTLD_DEFAULT, "lt_dlopenext");
    void *own = reinterpret_cast<void *>(boardtest::klavo_fn<lt_dlhandle(const char *)>("lt_dlopenext"));
    ASSERT_NE(global, nullptr);
    if (BOTH_KLAVO_FIRST) {
        EXPECT_EQ(global, own) << where(global);
    } else {
        void *shared = dlopen("libltdl.so.7", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(global, dlsym(shared, "lt_dlopenext")) << where(global);
        EXPECT_NE(global, own);
        dlclose(shared);
    }
}

TEST_F(BOTH_SUITE, EachLibraryReadsOnlyItsOwnItems)
{
    sandbox.display_config("board-driver no\nboard-device /dev/null\n");
    sandbox.board_config("braille-driver no\nbraille-device /dev/null\n");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_STREQ(taktilo_geterror(),
                 "No driver specified; ./braille/libtaktilo.conf:1: Unknown configuration item: 'board-driver'.");
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_STREQ(klavo_geterror(), "No driver specified; ./board/libklavo.conf:1: Unknown configuration item: 'braille-driver'.");
}

TEST_F(BOTH_SUITE, SeparateStateErrorTextsAndPlugins)
{
    sandbox.display_config("braille-driver no\n");
    sandbox.board_config("board-driver no\n");
    for (bool displayFirst : {true, false}) {
        SCOPED_TRACE(displayFirst ? "display closed first" : "keyboard closed first");
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
        ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
        EXPECT_STREQ(taktilo_geterror(), displaySummary);
        EXPECT_STREQ(klavo_geterror(), boardSummary);
        EXPECT_EQ(taktilo_size(), 40);
        EXPECT_EQ(klavo_size(), 16);
        EXPECT_TRUE(loaded("libtaktilono-7.so"));
        EXPECT_TRUE(loaded("libklavono-1.so"));

        if (displayFirst) {
            ASSERT_EQ(taktilo_close(), 1) << taktilo_geterror();
            EXPECT_FALSE(loaded("libtaktilono-7.so"));
            EXPECT_TRUE(loaded("libklavono-1.so"));
            EXPECT_EQ(klavo_read(), -1);
            EXPECT_EQ(klavo_size(), 16);
            EXPECT_EQ(klavo_close(), 1) << klavo_geterror();
        } else {
            ASSERT_EQ(klavo_close(), 1) << klavo_geterror();
            EXPECT_FALSE(loaded("libklavono-1.so"));
            EXPECT_TRUE(loaded("libtaktilono-7.so"));
            EXPECT_EQ(taktilo_read().type, KEY_NONE);
            taktilo_display("still here");
            EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
        }
        EXPECT_FALSE(loaded("libtaktilono-7.so"));
        EXPECT_FALSE(loaded("libklavono-1.so"));
    }

    // A failure of one leaves the other's text alone.
    sandbox.board_config("board-driver zz\n");
    EXPECT_EQ(klavo_init(), 0);
    EXPECT_STREQ(klavo_geterror(), "Cannot open board driver library libklavozz : file not found");
    EXPECT_STREQ(taktilo_geterror(), displaySummary);
    sandbox.display_config("braille-driver zz\n");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_STREQ(taktilo_geterror(), "Cannot open braille driver library libtaktilozz : file not found");
    EXPECT_STREQ(klavo_geterror(), "Cannot open board driver library libklavozz : file not found");
}
