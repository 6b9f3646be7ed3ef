// None: a display of one row of 40 cells with no device behind it.
#include "brl_driver.h"
#include "support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int cells = 40;
constexpr int rows = 1;
}  // namespace

BRL_EXPORT const char *identbrl(void) { return "None"; }

BRL_EXPORT char initbrl(display_info *info, const char *)
{
    // info must not be null. Both pointers are assigned before either is checked, so closebrl
    // after a failure sees only null or a fresh block.
    info->width = cells;
    info->height = rows;
    info->dots = static_cast<unsigned char *>(std::malloc(cells));
    info->text = static_cast<char *>(std::malloc(static_cast<std::size_t>(info->width * info->height)));
    if (info->dots && info->text) return 1;
    // Comes before closebrl so that errno is read before the frees can change it.
    support::seterror("Error allocating buffers: %s", std::strerror(errno));
    closebrl(info);
    return 0;
}

// Freeing null does nothing, so a half-finished open or a second close is harmless.
BRL_EXPORT void closebrl(display_info *info)
{
    std::free(info->dots);
    info->dots = nullptr;
    std::free(info->text);
    info->text = nullptr;
}

BRL_EXPORT void writebrl(display_info *) {}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

BRL_EXPORT key_event readbrl(void) { return key_event{}; }
