// A hundred losses and returns of one display in a row: after each the
// display is back and shows its cells, and the process holds no more
// descriptors, threads or heap than after the first few.
#include "descriptors.h"
#include "link_session.h"
#include "waits.h"

#include <dirent.h>
#include <malloc.h>

using namespace simtest;
using Clock = std::chrono::steady_clock;

namespace {

int threads()
{
    int count = 0;
    DIR *dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent *e = ::readdir(dir)) count += e->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Waits (through the library's calls) until the state is `wanted`.
bool reaches(int wanted, std::chrono::milliseconds timeout)
{
    for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
        taktilo_wait(20);
        if (taktilo_state() == wanted) return true;
    }
    return false;
}

TEST(ReconnectCycles, AHundredLossesAndReturnsLeaveNothingBehind)
{
    LinkSession s("ht");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    constexpr int cycles = 100, settled = 5;
    int fds = 0, tasks = 0;
    std::size_t heap = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::string text = "cycle " + std::to_string(cycle);
        s.stop();
        ASSERT_TRUE(reaches(TAKTILO_GONE, 3s)) << "cycle " << cycle;
        taktilo_display(text.c_str());
        s.start();
        ASSERT_TRUE(reaches(TAKTILO_CONNECTED, 4s)) << "cycle " << cycle << ": " << taktilo_geterror();
        Cells expected(40, taktilo_ascii2braille(' '));
        for (std::size_t i = 0; i < text.size(); ++i) expected[i] = taktilo_ascii2braille(static_cast<unsigned char>(text[i]));
        ASSERT_TRUE(shows(*s.device, expected, 1000ms)) << "cycle " << cycle;
        if (cycle == settled) {
            fds = testsupport::open_descriptors();
            tasks = threads();
            heap = heap_in_use();
        }
    }
    EXPECT_EQ(testsupport::open_descriptors(), fds);
    EXPECT_EQ(threads(), tasks);
    EXPECT_LT(heap_in_use(), heap + 64 * 1024) << "the heap grew from " << heap;
    std::printf("after %d cycles: %d descriptors, %d threads, %zu bytes of heap (%zu after %d)\n", cycles,
                testsupport::open_descriptors(), threads(), heap_in_use(), heap, settled);
    EXPECT_EQ(taktilo_close(), 1);
}

}  // namespace
