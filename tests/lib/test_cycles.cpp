// Repeated opening and closing: nothing leaks, no descriptor is left open.
// The sanitizer build checks the heap at exit.
#include "descriptors.h"
#include "sandbox.h"
#include "taktilo.h"

#include <gtest/gtest.h>
#include <malloc.h>

using testsupport::open_descriptors;

TEST(Cycles, AThousandInitAndCloseWithTheNoneDriver)
{
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver no\n");
    ASSERT_EQ(taktilo_init(), 1);
    ASSERT_EQ(taktilo_close(), 1);
    const int descriptors = open_descriptors();
    ASSERT_GE(descriptors, 0);
    const std::size_t heap = mallinfo2().uordblks;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(taktilo_init(), 1) << i << ": " << taktilo_geterror();
        taktilo_display("cycle");
        ASSERT_EQ(taktilo_read().type, KEY_NONE);
        ASSERT_EQ(taktilo_close(), 1) << i << ": " << taktilo_geterror();
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    // Settings are replaced, not accumulated: the heap stays where it was
    // give or take the allocator's own bookkeeping.
    EXPECT_LT(mallinfo2().uordblks, heap + 64 * 1024);
}
