// A display driver for the library's own tests. Its behaviour is set by
// environment variables read in initbrl, and it records what the library
// hands it in the exported fake_record, which a test reaches through the
// already loaded module.
//
//   FAKE_WIDTH, FAKE_HEIGHT   the display size (default 40 x 1)
//   FAKE_INIT=fail            initbrl fails
//   FAKE_INIT=nodots          initbrl succeeds but leaves the dots buffer null
//   FAKE_KEYS=t:d:c,...       events readbrl returns in turn (type, dots, code
//                             in decimal; spare is set to 77), then KEY_NONE
//   FAKE_LOADED=FILE          the module adds a line "loaded" to FILE as it
//                             is loaded, before anything in it is called
#include "brl_driver.h"
#include "fake_record.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
__attribute__((visibility("default"))) FakeRecord fake_record{};
}

namespace {
struct Keys {
    key_event events[16];
    int count = 0;
    int next = 0;
} keys;

__attribute__((constructor)) void mark_loaded()
{
    const char *file = std::getenv("FAKE_LOADED");
    if (!file || !*file) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)!::write(fd, "loaded\n", 7);
    ::close(fd);
}

int env_int(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}
}  // namespace

BRL_EXPORT const char *identbrl(void) { return "Fake"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    ++fake_record.inits;
    std::snprintf(fake_record.device, sizeof fake_record.device, "%s", device);
    const char *mode = std::getenv("FAKE_INIT");
    if (mode && std::strcmp(mode, "fail") == 0) {
        support::seterror("the fake driver's own failure");
        return 0;
    }
    info->width = env_int("FAKE_WIDTH", 40);
    info->height = env_int("FAKE_HEIGHT", 1);
    const int cells = info->width * info->height;
    if (!(mode && std::strcmp(mode, "nodots") == 0)) info->dots = static_cast<unsigned char *>(std::malloc(cells > 0 ? cells : 1));
    info->text = static_cast<char *>(std::malloc(cells > 0 ? cells : 1));

    keys = Keys{};
    if (const char *list = std::getenv("FAKE_KEYS")) {
        const char *p = list;
        while (*p && keys.count < 16) {
            key_event &k = keys.events[keys.count++];
            int dots = 0;
            int used = 0;
            std::sscanf(p, "%d:%d:%d%n", &k.type, &dots, &k.code, &used);
            k.dots = static_cast<unsigned char>(dots);
            k.spare = 77;
            p += used;
            if (*p == ',') ++p;
            if (used == 0) break;
        }
    }
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    ++fake_record.closes;
    std::free(info->dots);
    info->dots = nullptr;
    std::free(info->text);
    info->text = nullptr;
}

BRL_EXPORT void writebrl(display_info *info)
{
    ++fake_record.writes;
    int cells = info->width * info->height;
    if (cells > 512) cells = 512;
    fake_record.cells = cells;
    std::memcpy(fake_record.dots, info->dots, static_cast<std::size_t>(cells));
    std::memcpy(fake_record.text, info->text, static_cast<std::size_t>(cells));
}

BRL_EXPORT key_event readbrl(void)
{
    ++fake_record.reads;
    if (keys.next < keys.count) return keys.events[keys.next++];
    key_event none{};
    none.code = 12345;  // KEY_NONE may carry anything besides its type
    return none;
}

#ifndef FAKE_WITHOUT_SETBRLSTAT
BRL_EXPORT void setbrlstat(const unsigned char *) {}
#endif
