// A keyboard driver for the keyboard library's own tests. Its behaviour is
// set by environment variables read in initbrd, and it records what the
// library hands it in the exported fake_board_record, which a test reaches
// through the already loaded module.
//
//   FAKE_BOARD_WIDTH, FAKE_BOARD_HEIGHT   the keyboard size (default 30 x 2)
//   FAKE_BOARD_INIT=fail                  initbrd returns 0 with a text of its own
//   FAKE_BOARD_INIT=silent                initbrd returns 0 and sets no text
//
// Built a second time without readbrd, to be refused by the loader.
#include "brd_driver.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct FakeBoardRecord {
    int inits;
    int closes;
    char device[256];
};

extern "C" {
__attribute__((visibility("default"))) FakeBoardRecord fake_board_record{};
}

namespace {
int env_int(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}
}  // namespace

BRD_EXPORT const char *identbrd(void) { return "Test board"; }

BRD_EXPORT char initbrd(klavo_info *info, const char *device)
{
    ++fake_board_record.inits;
    std::snprintf(fake_board_record.device, sizeof fake_board_record.device, "%s", device);
    const char *mode = std::getenv("FAKE_BOARD_INIT");
    if (mode && std::strcmp(mode, "fail") == 0) {
        support::seterror("the test board's own failure");
        return 0;
    }
    if (mode && std::strcmp(mode, "silent") == 0) return 0;
    info->width = env_int("FAKE_BOARD_WIDTH", 30);
    info->height = env_int("FAKE_BOARD_HEIGHT", 2);
    return 1;
}

BRD_EXPORT void closebrd(klavo_info *) { ++fake_board_record.closes; }

#ifndef FAKE_WITHOUT_READBRD
BRD_EXPORT int readbrd(void) { return -1; }
#endif
