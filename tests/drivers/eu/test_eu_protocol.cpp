// EuroBraille packets byte for byte, without a port: framing of what the
// driver sends, the receiver's byte rules and the sub-message parser.
#include "eu/protocol.h"
#include "eu_device.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes encode(const Bytes &payload, std::uint8_t counter)
{
    Bytes out(eu::packet_capacity(payload.size()));
    out.resize(eu::encode_packet(payload, counter, out));
    return out;
}

// Feeds bytes and returns the replies that asked for an answer.
std::vector<eu::Reply> feed(eu::Receiver &rx, const Bytes &bytes)
{
    std::vector<eu::Reply> replies;
    for (std::uint8_t b : bytes) {
        eu::Reply r = eu::receive_byte(rx, b);
        if (r != eu::Reply::None) replies.push_back(r);
    }
    return replies;
}

std::vector<eu::SubMessage> all_submessages(eu::Receiver &rx)
{
    std::vector<eu::SubMessage> out;
    for (int guard = 0; guard < 300; ++guard) {
        eu::SubMessage m = eu::next_submessage(rx);
        if (m.kind == eu::SubMessage::End) break;
        out.push_back(m);
    }
    return out;
}

}  // namespace

TEST(EuFraming, PacketsByteForByte)
{
    struct Case {
        const char *what;
        Bytes payload;
        std::uint8_t counter;
        Bytes wire;
    };
    const Case cases[] = {
        // XOR 02^53^49^03^4D^50^37 = 31; ^7F = 4E.
        {"identity request, first counter", {0x02, 'S', 'I', 0x03, 'M', 'P', '7'}, 0x7F,
         {0x01, 0x02, 0x53, 0x49, 0x03, 0x4D, 0x50, 0x37, 0x7F, 0x4E, 0x04}},
        {"identity request, counter 0x80", {0x02, 'S', 'I', 0x03, 'M', 'P', '7'}, 0x80,
         {0x01, 0x02, 0x53, 0x49, 0x03, 0x4D, 0x50, 0x37, 0x80, 0xB1, 0x04}},
        // Every control byte in the payload goes behind a DLE; XOR = 04 ^ 7F = 7B.
        {"control bytes escaped", {0x01, 0x04, 0x06, 0x10, 0x15, 0x02}, 0x7F,
         {0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x06, 0x10, 0x10, 0x10, 0x15, 0x02, 0x7F, 0x7B, 0x04}},
        // Checksums that are control bytes are escaped; the counter never is.
        {"checksum 0x01", {0x80}, 0x81, {0x01, 0x80, 0x81, 0x10, 0x01, 0x04}},
        {"checksum 0x04", {0x84}, 0x80, {0x01, 0x84, 0x80, 0x10, 0x04, 0x04}},
        {"checksum 0x06", {0x86}, 0x80, {0x01, 0x86, 0x80, 0x10, 0x06, 0x04}},
        {"checksum 0x10", {0x91}, 0x81, {0x01, 0x91, 0x81, 0x10, 0x10, 0x04}},
        {"checksum 0x15", {0x95}, 0x80, {0x01, 0x95, 0x80, 0x10, 0x15, 0x04}},
        {"checksum 0x00", {0xFF}, 0xFF, {0x01, 0xFF, 0xFF, 0x00, 0x04}},
    };
    for (const Case &c : cases) EXPECT_EQ(encode(c.payload, c.counter), c.wire) << c.what;
}

TEST(EuFraming, EmptyPayloadOrShortBufferGivesNothing)
{
    std::uint8_t out[32];
    EXPECT_EQ(eu::encode_packet({}, 0x80, out), 0u);
    const Bytes payload{0x10, 0x10};  // needs 2 * 2 + 5 = 9 bytes at worst
    EXPECT_EQ(eu::encode_packet(payload, 0x80, std::span<std::uint8_t>(out, 8)), 0u);
    EXPECT_EQ(eu::encode_packet(payload, 0x80, std::span<std::uint8_t>(out, 9)), 8u);
}

TEST(EuFraming, CounterRunsFrom127AndWrapsTo128)
{
    EXPECT_EQ(eu::firstCounter, 127);
    EXPECT_EQ(eu::next_counter(127), 128);
    EXPECT_EQ(eu::next_counter(200), 201);
    EXPECT_EQ(eu::next_counter(254), 255);
    EXPECT_EQ(eu::next_counter(255), 128);
}

TEST(EuFraming, RefreshPayloadCarriesTextThenDots)
{
    const std::string text = "ab\x01" "d";
    const Bytes dots{0x01, 0x03, 0xFF, 0x15};
    Bytes out(eu::display_payload_size(4));
    ASSERT_EQ(out.size(), 14u);
    ASSERT_EQ(eu::build_display_payload(text, dots, out), 14u);
    EXPECT_EQ(out, (Bytes{0x06, 'D', 'L', 'a', 'b', 0x01, 'd', 0x06, 'D', 'P', 0x01, 0x03, 0xFF, 0x15}));

    // 40 cells: 42 'D' 'L' + 40 characters + 42 'D' 'P' + 40 patterns = 86 bytes.
    EXPECT_EQ(eu::display_payload_size(40), 86u);
    // Too small an output buffer, or too few dots, builds nothing.
    Bytes small(13);
    EXPECT_EQ(eu::build_display_payload(text, dots, small), 0u);
    EXPECT_EQ(eu::build_display_payload(text, Bytes{1, 2, 3}, out), 0u);
}

TEST(EuReceiver, ChecksumAndCounterDecideTheAnswer)
{
    struct Case {
        const char *what;
        Bytes wire;
        std::vector<eu::Reply> replies;
        bool ready;
    };
    // Payload 03 'K' 'T' '#': XOR 03^4B^54^23 = 3F; with counter 0x80 -> BF.
    const Case cases[] = {
        {"valid", {0x01, 0x03, 'K', 'T', '#', 0x80, 0xBF, 0x04}, {eu::Reply::Ack}, true},
        {"bad checksum", {0x01, 0x03, 'K', 'T', '#', 0x80, 0xBE, 0x04}, {eu::Reply::NakChecksum}, false},
        // Counter 0x7F: XOR 3F ^ 7F = 40, checksum right, counter wrong.
        {"counter below 0x80", {0x01, 0x03, 'K', 'T', '#', 0x7F, 0x40, 0x04}, {eu::Reply::NakCounter}, false},
        // Three bytes between SOH and EOT: neither ACK nor NAK.
        {"too short", {0x01, 0x80, 0x80, 0x00, 0x04}, {}, false},
        // ACK from the display restarts the buffer like SOH.
        {"ACK restarts", {0x01, 0x55, 0x55, 0x06, 0x03, 'K', 'T', '#', 0x80, 0xBF, 0x04}, {eu::Reply::Ack}, true},
        // NAK empties the buffer and drops its reason byte, even a DLE.
        {"NAK drops reason", {0x15, 0x10, 0x01, 0x03, 'K', 'T', '#', 0x80, 0xBF, 0x04}, {eu::Reply::Ack}, true},
        // An escaped EOT is data, not the end of the packet.
        // XOR 03^4B^54^04 = 18; ^80 = 98.
        {"escaped EOT", {0x01, 0x03, 'K', 'T', 0x10, 0x04, 0x80, 0x98, 0x04}, {eu::Reply::Ack}, true},
    };
    for (const Case &c : cases) {
        eu::Receiver rx;
        EXPECT_EQ(feed(rx, c.wire), c.replies) << c.what;
        EXPECT_EQ(rx.ready, c.ready) << c.what;
    }
}

TEST(EuReceiver, EscapedBytesAreStoredAsData)
{
    // Payload 03 'K' 'I' 01 escaped on the wire: XOR 03^4B^49^01 = 00; ^80 = 80.
    eu::Receiver rx;
    EXPECT_EQ(feed(rx, {0x01, 0x03, 'K', 'I', 0x10, 0x01, 0x80, 0x80, 0x04}), std::vector{eu::Reply::Ack});
    ASSERT_TRUE(rx.ready);
    EXPECT_EQ(rx.count, 4);
    auto m = all_submessages(rx);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].kind, eu::SubMessage::Key);
    EXPECT_EQ(m[0].key.type, KEY_ROUTING);
    EXPECT_EQ(m[0].key.code, 0);
    EXPECT_FALSE(rx.ready);
}

TEST(EuReceiver, OverlongPacketIsCutAt256Bytes)
{
    eu::Receiver rx;
    Bytes wire{0x01};
    wire.insert(wire.end(), 400, 0x41);
    wire.push_back(0x04);
    // 256 bytes of 0x41: the XOR of the first 255 is 0x41, equal to the last.
    // The counter test then refuses it (0x41 < 0x80).
    EXPECT_EQ(feed(rx, wire), std::vector{eu::Reply::NakCounter});
    EXPECT_EQ(rx.count, 256);

    // A cut packet whose stored bytes pass both tests is taken apart within
    // the buffer. Stored: 7F 'K' 'B', 251 zeros, counter 80, checksum; the
    // rest is dropped. The 127-byte 'K' 'B' gives dots 0, then every zero is
    // an empty sub-message, and the counter byte ends the packet.
    eu::Receiver rx2;
    Bytes wire2{0x01, 0x7F, 'K', 'B'};
    wire2.insert(wire2.end(), 251, 0x00);
    wire2.push_back(0x80);
    wire2.push_back(0x7F ^ 'K' ^ 'B' ^ 0x80);
    wire2.insert(wire2.end(), 50, 0x22);
    wire2.push_back(0x04);
    EXPECT_EQ(feed(rx2, wire2), std::vector{eu::Reply::Ack});
    EXPECT_EQ(rx2.count, 254);
    auto m = all_submessages(rx2);
    ASSERT_EQ(m.size(), 127u);
    EXPECT_EQ(m[0].kind, eu::SubMessage::Key);
    EXPECT_EQ(m[0].key.dots, 0);
    for (std::size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i].kind, eu::SubMessage::Ignored) << i;
    EXPECT_FALSE(rx2.ready);
}

TEST(EuParser, SubMessagesOfOnePacket)
{
    struct Case {
        const char *what;
        Bytes payload;
        std::vector<eu::SubMessage::Kind> kinds;
    };
    using K = eu::SubMessage;
    const Case cases[] = {
        {"identity", {0x05, 'S', 'I', 'N', 'B', '4'}, {K::Identity}},
        {"identity digit '0'", {0x05, 'S', 'I', 'N', 'B', '0'}, {K::Ignored}},
        {"identity digit ':'", {0x05, 'S', 'I', 'N', 'B', ':'}, {K::Ignored}},
        {"identity digit 0x00", {0x05, 'S', 'I', 'N', 'B', 0x00}, {K::Ignored}},
        {"identity digit 0xFF", {0x05, 'S', 'I', 'N', 'B', 0xFF}, {K::Ignored}},
        {"identity too short", {0x04, 'S', 'I', 'N', 'B', 0x03, 'K', 'T', '#'}, {K::Ignored, K::Key}},
        {"speech unavailable", {0x02, 'R', 'V'}, {K::SpeechMissing}},
        {"undefined key type", {0x03, 'K', 'Z', '#'}, {K::UndefinedKey}},
        {"report passed over", {0x03, 'R', 'B', 0x00}, {K::Ignored}},
        {"braille keys too short", {0x03, 'K', 'B', 0x01}, {K::Ignored}},
        {"routing too short", {0x02, 'K', 'I'}, {K::Ignored}},
        {"function key too short", {0x02, 'K', 'T'}, {K::Ignored}},
        {"length 1", {0x01, 'K', 0x03, 'K', 'T', '#'}, {K::Ignored, K::Key}},
        {"length 0", {0x00, 0x03, 'K', 'T', '#'}, {K::Ignored, K::Key}},
        {"runs past the payload", {0x05, 'K', 'B', 0x01, 0x00}, {}},
        {"length above 127", {0x80, 'K', 'T', '#'}, {}},
        {"two keys", {0x03, 'K', 'I', 0x05, 0x03, 'K', 'T', 'E'}, {K::Key, K::Key}},
    };
    for (const Case &c : cases) {
        eu::Receiver rx;
        ASSERT_EQ(feed(rx, eutest::frame(c.payload, 0x80)), std::vector{eu::Reply::Ack}) << c.what;
        std::vector<eu::SubMessage::Kind> kinds;
        for (const auto &m : all_submessages(rx)) kinds.push_back(m.kind);
        EXPECT_EQ(kinds, c.kinds) << c.what;
        EXPECT_FALSE(rx.ready) << c.what;
    }
}

TEST(EuParser, IdentityDigitGivesTenCellsPerUnit)
{
    for (char digit = '1'; digit <= '9'; ++digit) {
        eu::Receiver rx;
        feed(rx, eutest::frame(eutest::identity_answer(static_cast<std::uint8_t>(digit)), 0x80));
        auto m = all_submessages(rx);
        ASSERT_EQ(m.size(), 1u) << digit;
        EXPECT_EQ(m[0].kind, eu::SubMessage::Identity);
        EXPECT_EQ(m[0].cells, 10 * (digit - '0'));
    }
}

TEST(EuDecoder, ByteForByteKeysAnswersAndWhatPacketsSay)
{
    using eutest::frame;
    eu::Decoder decoder;
    struct Step {
        std::string what;
        Bytes bytes;
        std::vector<int> keys;  // the routing codes given on the way (feed, then resume)
        Bytes answers;          // what the display is owed, in order
        int identity;
        bool refusal, speech;
    };
    const Step steps[] = {
        {"two keys in one packet", frame({0x03, 'K', 'I', 0x02, 0x03, 'K', 'I', 0x05}, 0x80), {1, 4}, {0x06}, 0, false, false},
        {"identity without a size", frame({0x05, 'S', 'I', 'C', 'E', '0'}, 0x81), {}, {0x06}, 0, true, false},
        {"identity, speech missing, a key", frame({0x05, 'S', 'I', 'C', 'E', '4', 0x02, 'R', 'V', 0x03, 'K', 'I', 0x01}, 0x82),
         {0}, {0x06}, 40, false, true},
        {"a later identity changes nothing", frame({0x05, 'S', 'I', 'C', 'E', '8'}, 0x83), {}, {0x06}, 40, false, false},
        {"bad checksum", {0x01, 0x03, 'K', 'I', 0x02, 0x80, 0x00, 0x04}, {}, {0x15, 0x01}, 40, false, false},
        {"counter below 0x80", frame({0x03, 'K', 'I', 0x02}, 0x20), {}, {0x15, 0x02}, 40, false, false},
        {"the display refuses ours", {0x15, 0x02}, {}, {}, 40, true, false},
        {"an escaped NAK is data", frame({0x03, 'K', 'I', 0x15}, 0x84), {0x14}, {0x06}, 40, false, false},
    };
    for (const Step &s : steps) {
        std::vector<int> keys;
        Bytes answers;
        for (std::uint8_t b : s.bytes) {
            auto fed = decoder.feed(b);
            for (auto answer = decoder.take_answer(); !answer.empty(); answer = decoder.take_answer())
                answers.insert(answers.end(), answer.begin(), answer.end());
            while (fed.event) {
                EXPECT_EQ(fed.event->type, KEY_ROUTING) << s.what;
                keys.push_back(fed.event->code);
                fed = decoder.resume();
            }
        }
        EXPECT_EQ(keys, s.keys) << s.what;
        EXPECT_EQ(answers, s.answers) << s.what;
        EXPECT_EQ(decoder.identity(), s.identity) << s.what;
        EXPECT_EQ(decoder.take_refusal(), s.refusal) << s.what;
        EXPECT_EQ(decoder.take_speech_missing(), s.speech) << s.what;
    }
    // Taken once.
    EXPECT_FALSE(decoder.take_refusal());
    decoder.forget_identity();
    EXPECT_EQ(decoder.identity(), 0);
}

TEST(EuDecoder, PacketSplitAnywhereGivesTheSameKeys)
{
    const Bytes packet = eutest::frame({0x03, 'K', 'T', '#', 0x04, 'K', 'B', 0x3F, 0x03}, 0x90);
    for (std::size_t cut = 0; cut <= packet.size(); ++cut) {
        eu::Decoder decoder;
        std::vector<key_event> keys;
        const auto feed = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                for (auto fed = decoder.feed(packet[i]); fed.event; fed = decoder.resume()) keys.push_back(*fed.event);
        };
        feed(0, cut);
        feed(cut, packet.size());
        ASSERT_EQ(keys.size(), 2u) << cut;
        EXPECT_EQ(keys[0].type, KEY_COMMAND);
        EXPECT_EQ(keys[0].code, CMD_RETURN);
        EXPECT_EQ(keys[1].type, KEY_DOTS);
        EXPECT_EQ(keys[1].dots, 0xFF);
    }
}
