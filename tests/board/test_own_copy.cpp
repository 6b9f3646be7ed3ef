// The keyboard library's calls into libltdl reach its own copy, even when
// the program defines the same names: this program replaces lt_dlopenext
// and lt_dlsym with versions that fail and count their calls.
#include "board_sandbox.h"
#include "klavo.h"

#include <gtest/gtest.h>

namespace {
int interposedCalls = 0;
}

extern "C" {
__attribute__((visibility("default"))) lt_dlhandle lt_dlopenext(const char *)
{
    ++interposedCalls;
    return nullptr;
}
__attribute__((visibility("default"))) void *lt_dlsym(lt_dlhandle, const char *)
{
    ++interposedCalls;
    return nullptr;
}
}

TEST(OwnLibltdlCopy, KeyboardLibraryIgnoresThePrograms)
{
    // The program's definitions are the ones that outside callers reach ...
    auto global = reinterpret_cast<lt_dlhandle (*)(const char *)>(dlsym(RTLD_DEFAULT, "lt_dlopenext"));
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global("libklavono"), nullptr);
    EXPECT_EQ(interposedCalls, 1);
    // ... and the keyboard library loads its driver without them.
    boardtest::BoardSandbox sandbox;
    sandbox.board_config("board-driver no\n");
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    EXPECT_STREQ(klavo_geterror(), KLAVO_VERSION_TEXT " with Fake backend / 16 rows of 16 cells");
    EXPECT_EQ(klavo_close(), 1);
    EXPECT_EQ(interposedCalls, 1);
}
