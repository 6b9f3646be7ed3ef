// A display that sends without pause: the line always holds more bytes than
// a read takes. Every readbrl must still return within a bound, with
// refreshes in between; the stream is either the family's key report over
// and over (the keys must come through) or noise. And a display that sends
// noise without pause but takes nothing: a read that answers the display
// may wait out one write timeout, not one for every answer; nor may such a
// display hold the start-up handshake beyond the handshake's own bound.
#include "families.h"
#include "waits.h"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using faults::Family;
using Clock = std::chrono::steady_clock;
using testsupport::Bytes;

// Per readbrl call. A read takes a bounded number of bytes, well under a
// millisecond of work; the room above that is for a machine busy with other
// tests, where a thread may wait that long for a processor. A read that
// followed the flood would take the whole flood time.
constexpr auto readBound = 400ms;
constexpr auto stalledReadBound = 1500ms;  // one write call gives up after 1000 ms
constexpr auto floodTime = 1000ms;
constexpr int refreshEvery = 16;  // reads

// Keeps the line to the driver full: whenever fewer than `low` bytes wait,
// the next chunk goes out.
class Flood {
public:
    Flood(testsupport::PtyDevice &device, const testsupport::LineWatch &watch, std::vector<Bytes> chunks)
        : thread_([this, &device, &watch, chunks] {
              for (std::size_t i = 0; !stop_; ) {
                  if (watch.pending() < low) {
                      device.send(chunks[i++ % chunks.size()]);
                      ++sent_;
                  } else {
                      std::this_thread::sleep_for(100us);
                  }
              }
          })
    {
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }
    int sent() const { return sent_; }

private:
    static constexpr int low = 1024;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// The report repeated into one chunk of at least 256 bytes.
std::vector<Bytes> reports(const Bytes &report)
{
    Bytes chunk;
    while (chunk.size() < 256) chunk.insert(chunk.end(), report.begin(), report.end());
    return {chunk};
}

std::vector<Bytes> noise()
{
    std::mt19937 random(20240611);
    std::vector<Bytes> chunks(64, Bytes(256));
    for (Bytes &chunk : chunks)
        for (auto &b : chunk) b = static_cast<std::uint8_t>(random() >> 11);
    return chunks;
}

enum class Stream { reports, noise, stalled };

class FaultsFlood : public ::testing::TestWithParam<std::tuple<Family, Stream>> {};

TEST_P(FaultsFlood, EveryReadReturnsWithinItsBound)
{
    const auto &[f, stream] = GetParam();
    faults::DirectLine line(f.code);
    line.device.set_responder(faults::responder(f));
    ASSERT_EQ(line.open(f.speaksFirst), 1) << line.driver.geterror();
    const bool stalled = stream == Stream::stalled;
    if (stalled) {
        // The display takes nothing more: its side of the line fills up.
        line.device.pause_reading(true);
        ASSERT_GT(line.probe.fill(), 0u);
    }

    Clock::duration slowest{};
    int calls = 0, keys = 0, sent = 0;
    {
        Flood flood(line.device, line.watch, stream == Stream::reports ? reports(f.report) : noise());
        ASSERT_TRUE(line.watch.wait_pending(256));
        for (const auto end = Clock::now() + floodTime; Clock::now() < end || calls < 5; ++calls) {
            if (!stalled && calls % refreshEvery == 0) line.driver.writebrl(&line.info);
            const auto start = Clock::now();
            const key_event key = line.driver.readbrl();
            slowest = std::max(slowest, Clock::now() - start);
            keys += key.type != KEY_NONE && key.type == f.reportType;
        }
        sent = flood.sent();
    }
    const auto slowestMs = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
    EXPECT_LT(slowest, stalled ? stalledReadBound : readBound)
        << "the slowest of " << calls << " reads took " << slowestMs << " ms";
    EXPECT_GT(sent, 0);
    if (stream == Stream::reports && f.reportType != KEY_NONE) {
        EXPECT_GT(keys, 0) << calls << " reads";
    }
    std::printf("%s: %d reads, %d keys, slowest %lld ms, %d chunks sent\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), calls, keys,
                static_cast<long long>(slowestMs), sent);

    line.device.pause_reading(false);
    line.driver.closebrl(&line.info);
    EXPECT_FALSE(line.probe.held());
}

// Through the library: a wait on a flooded line returns at its timeout (or
// earlier with a key the noise happened to form), never much later.
class FaultsFloodWait : public ::testing::TestWithParam<Family> {};

TEST_P(FaultsFloodWait, TheWaitReturnsAtItsTimeout)
{
    const Family &f = GetParam();
    faults::LibraryLine line(f);
    {
        testsupport::Announcement hello(line.watch, line.device, f.speaksFirst);
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    }
    constexpr int timeout = 200;
    long long slowest = 0;
    int calls = 0;
    {
        Flood flood(line.device, line.watch, noise());
        ASSERT_TRUE(line.watch.wait_pending(256));
        for (const auto end = Clock::now() + floodTime; Clock::now() < end || calls < 3; ++calls) {
            const auto start = Clock::now();
            taktilo_wait(timeout);
            slowest = std::max(slowest, testsupport::ms_since(start));
        }
    }
    EXPECT_LT(slowest, timeout + readBound.count()) << "the slowest of " << calls << " waits";
    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
}

INSTANTIATE_TEST_SUITE_P(Families, FaultsFloodWait, ::testing::ValuesIn(faults::serial_families()),
                         faults::family_name);

std::string flood_name(const ::testing::TestParamInfo<std::tuple<Family, Stream>> &p)
{
    static const char *const names[] = {"_reports", "_noise", "_stalled"};
    return std::get<0>(p.param).code + names[static_cast<int>(std::get<1>(p.param))];
}

INSTANTIATE_TEST_SUITE_P(Families, FaultsFlood,
                         ::testing::Combine(::testing::ValuesIn(faults::serial_families()),
                                            ::testing::Values(Stream::reports, Stream::noise, Stream::stalled)),
                         flood_name);

// A display that floods noise and takes nothing from the moment the line is
// set up: each driver's handshake still ends within the bound it has on a
// display that answers garbage (about five seconds for most), with no
// answer taken for an identity.
struct NoisyHandshake {
    const char *code;
    const char *text;  // the driver's text afterwards; "%s" stands for the device
    int maxMs;
    // The other text a driver may give, for one that asks at once: whether
    // its request goes out depends on whether the line was full by then.
    const char *orText = nullptr;
};

std::ostream &operator<<(std::ostream &out, const NoisyHandshake &c) { return out << c.code; }

const NoisyHandshake noisyHandshakes[] = {
    {"eu", "No answer from the EuroBraille display on %s", 9000},
    {"al", "Unable to detect ALVA", 4500},
    // More bytes than the line carries while the Vario waits for its answer:
    // no display there, and no further query.
    {"va", "", 1500},
    {"ec", "No answer from the EcoBraille display on %s", 9000},
    {"bn", "Error writing to port", 4500, "Bad display type"},
};

class FaultsNoisyHandshake : public ::testing::TestWithParam<NoisyHandshake> {};

TEST_P(FaultsNoisyHandshake, EndsWithinItsBound)
{
    const NoisyHandshake &c = GetParam();
    // The real clock: what the driver meets depends on how far the filler
    // and the flood have got in real time.
    faults::DirectLine line(c.code);
    line.device.pause_reading(true);
    // The open drops what was on the line: it is filled once the driver has
    // set the line up.
    std::thread filler([&line] {
        if (line.watch.wait_configured()) line.probe.fill();
    });
    Flood flood(line.device, line.watch, noise());

    const auto start = Clock::now();
    line.info = display_info{};
    const char ok = line.driver.initbrl(&line.info, line.device.path().c_str());
    const long long took = testsupport::ms_since(start);
    filler.join();

    EXPECT_EQ(ok, 0);
    std::string text = c.text;
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, line.device.path());
    if (c.orText && line.driver.geterror() == std::string(c.orText)) text = c.orText;
    EXPECT_EQ(line.driver.geterror(), text);
    EXPECT_LE(took, c.maxMs);
    EXPECT_FALSE(line.probe.held());
    line.device.pause_reading(false);
}

INSTANTIATE_TEST_SUITE_P(Families, FaultsNoisyHandshake, ::testing::ValuesIn(noisyHandshakes),
                         [](const ::testing::TestParamInfo<NoisyHandshake> &p) { return std::string(p.param.code); });

}  // namespace
