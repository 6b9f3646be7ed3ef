// Out of memory in initbrl: every allocation of every driver's initbrl is
// made to fail in turn. initbrl returns 0 with the driver's text for it,
// frees every block it took, lets go of the line, and the next initbrl, with
// memory to spare, works.
#include "alloc_hook.h"
#include "families.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define FAULTS_ASAN 1
#endif
#include "klavo.h"

namespace {

using faults::Family;
using testsupport::Bytes;
namespace alloc = faults::alloc;

struct Driver {
    std::string code;
    bool serial;
    std::string text;  // the error text when an allocation fails
};

std::ostream &operator<<(std::ostream &out, const Driver &d) { return out << d.code; }

std::vector<Driver> drivers()
{
    const std::string oom = std::strerror(ENOMEM);
    std::vector<Driver> list{{"no", false, "Error allocating buffers: " + oom}, {"te", false, oom}};
    for (const Family &f : faults::serial_families()) list.push_back({f.code, true, oom});
    return list;
}

class FaultsAllocation : public ::testing::TestWithParam<Driver> {};

TEST_P(FaultsAllocation, EachAllocationOfInitbrlFailsInTurn)
{
    const Driver &d = GetParam();
    const Family *f = d.serial ? &faults::family(d.code) : nullptr;
    // Serial drivers on their virtual clock: their pauses are not slept through.
    faults::DirectLine line(d.code, d.serial);
    if (f) line.device.set_responder(faults::responder(*f));
    const Bytes first = f ? f->speaksFirst : Bytes{};

    // initbrl with its n-th allocation failing; the blocks it took are noted.
    auto open_failing = [&](int n, int &asked) {
        testsupport::Announcement hello(line.watch, line.device, first);
        line.info = display_info{};
        alloc::forget_all();
        alloc::track(true);
        alloc::fail_nth(n);
        const char ok = line.driver.initbrl(&line.info, line.device.path().c_str());
        asked = alloc::disarm();
        alloc::track(false);
        return ok;
    };

    // One ordinary open first: what the plug-in sets up once, at its first
    // use (the log's state, whose destructor the C library's exit list
    // takes, in a block of its own when the list is full), is in place, so
    // that every allocation counted below is the open's own.
    {
        int asked = 0;
        ASSERT_EQ(open_failing(0, asked), 1) << line.driver.geterror();
        line.driver.closebrl(&line.info);
    }
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        int asked = 0;
        const char ok = open_failing(n, asked);
        if (asked < n) {
            // No allocation left to fail: an ordinary open.
            ASSERT_EQ(ok, 1) << line.driver.geterror();
            line.driver.closebrl(&line.info);
            EXPECT_EQ(alloc::live(), 0u) << "closebrl left blocks of initbrl behind";
            break;
        }
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(line.driver.geterror(), d.text);
        EXPECT_EQ(line.info.dots, nullptr);
        EXPECT_EQ(line.info.text, nullptr);
        EXPECT_EQ(alloc::live(), 0u) << "blocks of the failed initbrl are not freed";
        if (f) {
            EXPECT_FALSE(line.probe.held()) << "the line is still locked";
        }
        line.driver.closebrl(&line.info);  // after a failed open: releases nothing twice

        ASSERT_EQ(line.open(first), 1) << "after the failure: " << line.driver.geterror();
        line.driver.closebrl(&line.info);
        if (f) {
            EXPECT_FALSE(line.probe.held());
        }
    }
    EXPECT_FALSE(alloc::overflowed());
    // Every driver allocates at least its two buffers.
    EXPECT_GE(n, 3) << "initbrl made " << n - 1 << " allocations";
    std::printf("%s: %d allocations in initbrl, each failed in turn\n", d.code.c_str(), n - 1);
}

std::string driver_name(const ::testing::TestParamInfo<Driver> &p) { return p.param.code; }

INSTANTIATE_TEST_SUITE_P(Drivers, FaultsAllocation, ::testing::ValuesIn(drivers()), driver_name);

}  // namespace

namespace {

using testsupport::Sandbox;

// Out of memory in the libraries' own steps: every allocation of a whole
// init (configuration, loader, libltdl, table, the driver) fails in turn.
// No exception crosses the interface and nothing crashes: the init fails
// with a text that says which step could not go on, or, where the step can
// do without, succeeds; nothing stays open after a failure, and the next
// init with memory to spare works.
struct Library {
    const char *name;
    int (*init)();
    int (*close)();
    const char *(*geterror)();
    int (*size)();
    void (Sandbox::*config)(const std::string &) const;
    const char *configText;
    std::vector<std::string> failures;  // the texts a failed init may leave (prefixes)
};

std::ostream &operator<<(std::ostream &out, const Library &l) { return out << l.name; }

const Library libraries[] = {
    {"taktilo", taktilo_init, taktilo_close, taktilo_geterror, taktilo_size, &Sandbox::display_config,
     "braille-driver no\nbraille-device /dev/null\n",
     {"out of memory", "Cannot open configuration file ", "Cannot initialize libltdl : ",
      "Cannot open braille driver library libtaktilono : ", "Driver symbol not found ",
      "Braille driver initialization failed: "}},
    {"klavo", klavo_init, klavo_close, klavo_geterror, klavo_size, &Sandbox::board_config,
     "board-driver no\nboard-device /dev/null\n",
     {"out of memory", "Cannot open configuration file ", "Cannot initialize libltdl : ",
      "Cannot open board driver library libklavono : ", "Driver symbol not found ",
      "Board driver initialization failed: "}},
};

class FaultsLibraryAllocation : public ::testing::TestWithParam<Library> {};

TEST_P(FaultsLibraryAllocation, EachAllocationOfInitFailsInTurn)
{
    const Library &l = GetParam();
    Sandbox sandbox;
    (sandbox.*l.config)(l.configText);
    auto known = [&l](const std::string &text) {
        for (const std::string &p : l.failures)
            if (text.rfind(p, 0) == 0) return true;
        return false;
    };
    int n = 1, failed = 0;
    std::set<std::string> texts;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
#ifdef FAULTS_ASAN
        // libltdl loses a block of its own when one of its allocations
        // fails inside lt_dlopenext; what the armed init allocates is not
        // counted as a leak (the recovery init after it is).
        __lsan_disable();
#endif
        alloc::fail_nth(n);
        const int ok = l.init();
        const int asked = alloc::disarm();
#ifdef FAULTS_ASAN
        __lsan_enable();
#endif
        if (ok) {
            EXPECT_EQ(l.close(), 1) << l.geterror();
            if (asked < n) break;  // no allocation left to fail
            continue;
        }
        ++failed;
        texts.insert(l.geterror());
        EXPECT_TRUE(known(l.geterror())) << l.geterror();
        EXPECT_EQ(l.size(), 0);
        ASSERT_EQ(l.init(), 1) << "after the failure: " << l.geterror();
        EXPECT_EQ(l.close(), 1);
    }
#if !defined(FAULTS_ASAN) && !defined(__SANITIZE_THREAD__)
    // The library's own C++ steps ran out too, not only libltdl's. (The
    // sanitizers' operator new does not pass through the hook.)
    EXPECT_EQ(texts.count("out of memory"), 1u);
#endif
    std::printf("%s init: %d allocations, %d of them fatal when they fail:\n", l.name, n - 1, failed);
    for (const std::string &t : texts) std::printf("  %s\n", t.c_str());
}

INSTANTIATE_TEST_SUITE_P(Libraries, FaultsLibraryAllocation, ::testing::ValuesIn(libraries),
                         [](const ::testing::TestParamInfo<Library> &p) { return std::string(p.param.name); });

}  // namespace
