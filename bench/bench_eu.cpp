// EuroBraille refresh cost against the line: building the refresh packet
// must take a vanishing share of the time that packet spends on the wire at
// 9600 baud, and a refresh must not touch the heap.
//
// The line carries parity, so each byte takes 11 bit times: start bit,
// 8 data bits, parity bit, stop bit.
#include "driver_bench.h"
#include "eu/protocol.h"

#include <string>

namespace {

constexpr bench::Line line{9600.0, 11.0};  // 1 start + 8 data + 1 parity + 1 stop

// A line of text with dots like a table's; or every byte a control byte,
// so that every byte of the packet travels escaped.
void fill_line(int cells, bool allEscaped, std::vector<char> &text, std::vector<std::uint8_t> &dots)
{
    const std::string sample = "The quick brown fox jumps over the lazy dog. 0123456789";
    text.resize(static_cast<std::size_t>(cells));
    dots.resize(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) {
        const auto c = static_cast<unsigned char>(sample[static_cast<std::size_t>(i) % sample.size()]);
        text[static_cast<std::size_t>(i)] = allEscaped ? char{eu::DLE} : static_cast<char>(c);
        dots[static_cast<std::size_t>(i)] = allEscaped ? eu::NAK : static_cast<std::uint8_t>(c & 0x3F);
    }
}

// Payload and packet of one refresh, as writebrl builds them.
void BM_EuRefreshFrame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    std::vector<char> text;
    std::vector<std::uint8_t> dots;
    fill_line(cells, state.range(1) != 0, text, dots);
    std::vector<std::uint8_t> payload(eu::display_payload_size(text.size()));
    std::vector<std::uint8_t> wire(eu::packet_capacity(payload.size()));
    int counter = eu::firstCounter;
    bench::run_frame(state, line, wire, [&] {
        const std::size_t n = eu::build_display_payload(text, dots, payload);
        const std::size_t size = eu::encode_packet(std::span<const std::uint8_t>(payload.data(), n),
                                                   static_cast<std::uint8_t>(counter), wire);
        counter = eu::next_counter(counter);
        return size;
    });
}
BENCHMARK(BM_EuRefreshFrame)->ArgNames({"cells", "all_escaped"})->Args({40, 0})->Args({80, 0})->Args({40, 1})->Args({80, 1});

// writebrl of the real plug-in, port write included. The display answers
// the identity request once with a 40-cell identity: 05 'S' 'I' 'N' 'B' '4'
// with counter 80, XOR 05^53^49^4E^42^34^80 = A7.
void BM_EuWritebrl(benchmark::State &state)
{
    bench::run_writebrl(state, "libtaktiloeu-7.so",
                        bench::answer_once({0x01, 0x05, 'S', 'I', 'N', 'B', '4', 0x80, 0xA7, 0x04}), line,
                        [](display_info &info) {
                            for (int i = 0; i < info.width; ++i) {
                                info.text[i] = static_cast<char>('a' + i % 26);
                                info.dots[i] = static_cast<unsigned char>(i % 64);
                            }
                            std::vector<char> text(info.text, info.text + info.width);
                            std::vector<std::uint8_t> dots(info.dots, info.dots + info.width);
                            std::vector<std::uint8_t> payload(eu::display_payload_size(text.size()));
                            std::vector<std::uint8_t> wire(eu::packet_capacity(payload.size()));
                            const std::size_t n = eu::build_display_payload(text, dots, payload);
                            return eu::encode_packet(std::span<const std::uint8_t>(payload.data(), n), 0x80, wire);
                        },
                        // Unchanged cells would send nothing.
                        [](display_info &info) { info.dots[0] ^= 0x01; });
}
// Each refresh waits for the line to take the one before: about 100 ms.
BENCHMARK(BM_EuWritebrl)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
