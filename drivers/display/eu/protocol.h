// EuroBraille packets, without any I/O: framing of the packets the driver
// sends, and the byte-by-byte receiver with the sub-message parser for the
// packets the display sends.
//
// A packet is SOH, the payload (every control byte preceded by DLE), a
// counter byte, the XOR of payload and counter (escaped like the payload),
// EOT. The payload is a run of sub-messages: a length byte L, then a class
// letter, a type letter and L - 2 data bytes.
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace eu {

// Control bytes.
constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t NAK = 0x15;

// Reason bytes after a NAK that the driver sends.
constexpr std::uint8_t nakBadChecksum = 0x01;
constexpr std::uint8_t nakBadCounter = 0x02;

// Packet counter: the first packet after loading carries 127, then one more
// each time, 128 again after 255. The display's counters have the top bit set.
constexpr int firstCounter = 0x7F;
constexpr int counterRestart = 0x80;
constexpr int counterLast = 0xFF;
constexpr std::uint8_t counterTopBit = 0x80;

constexpr int maxSubMessageLength = 127;
constexpr std::size_t receiveCapacity = 256;
// SOH..EOT must hold at least this many bytes to be checked at all.
constexpr int minimumPacket = 4;

// Class and type letters.
constexpr std::uint8_t classSystem = 'S';
constexpr std::uint8_t classKey = 'K';
constexpr std::uint8_t classDisplay = 'D';
constexpr std::uint8_t classReport = 'R';
constexpr std::uint8_t typeIdentity = 'I';
constexpr std::uint8_t typeBrailleKeys = 'B';
constexpr std::uint8_t typeRouting = 'I';
constexpr std::uint8_t typeFunction = 'T';
constexpr std::uint8_t typeSpeech = 'V';
constexpr std::uint8_t typeLine = 'L';
constexpr std::uint8_t typePatterns = 'P';

// Identity request and mode request, always sent together.
constexpr std::array<std::uint8_t, 7> identityRequest{0x02, 'S', 'I', 0x03, 'M', 'P', '7'};

// Sub-message lengths that the parser needs before it reads a kind's bytes.
constexpr int identityLength = 5;      // class, type, two model letters, digit
constexpr int brailleKeysLength = 4;   // class, type, d0, d1
constexpr int oneDataByteLength = 3;   // class, type, one byte (routing, function key)
constexpr int headerLength = 2;        // class, type
constexpr int cellsPerIdentityDigit = 10;

// Braille keys: d0 carries dots 1-6 in bits 0-5, bits 6-7 set mean no chord;
// d1 carries dots 7-8 in bits 0-1.
constexpr std::uint8_t chordMaskLow = 0x3F;
constexpr std::uint8_t notAChord = 0xC0;
constexpr std::uint8_t chordMaskHigh = 0x03;
constexpr int chordHighShift = 6;

// Function key letters and their commands.
struct FunctionKey {
    std::uint8_t letter;
    int command;
};
constexpr std::array<FunctionKey, 5> functionKeys{{
    {'#', CMD_RETURN},
    {'4', CMD_BACKWARD},
    {'M', CMD_BACKWARD},
    {'6', CMD_FORWARD},
    {'E', CMD_FORWARD},
}};

// True for the bytes that travel behind a DLE inside a packet.
constexpr bool needs_escape(std::uint8_t b)
{
    return b == SOH || b == EOT || b == ACK || b == DLE || b == NAK;
}

// The counter of the packet after one carrying `counter`.
constexpr int next_counter(int counter) { return counter >= counterLast ? counterRestart : counter + 1; }

// Largest packet on the wire for a payload of n bytes: SOH, the payload and
// the checksum all escaped, the counter, EOT.
constexpr std::size_t packet_capacity(std::size_t payload) { return 1 + 2 * payload + 1 + 2 + 1; }

// Frames `payload` with `counter` into `out`. Returns the number of bytes,
// or 0 when the payload is empty or `out` is too small.
std::size_t encode_packet(std::span<const std::uint8_t> payload, std::uint8_t counter, std::span<std::uint8_t> out);

// Payload of a refresh: (cells + 2) 'D' 'L' text, (cells + 2) 'D' 'P' dots.
constexpr std::size_t display_payload_size(std::size_t cells) { return 2 * cells + 6; }

// Builds the refresh payload for cells = text.size() (dots must hold as
// many). Returns its size, or 0 when `out` or `dots` is too small.
std::size_t build_display_payload(std::span<const char> text, std::span<const std::uint8_t> dots,
                                  std::span<std::uint8_t> out);

// Receiving state, carried from call to call.
struct Receiver {
    std::array<std::uint8_t, receiveCapacity> buffer{};
    int count = 0;          // bytes in buffer
    bool escape = false;    // the previous byte was DLE
    bool skip = false;      // the previous byte was NAK: drop the reason byte
    bool ready = false;     // a checked packet is being taken apart
    int position = 0;       // next sub-message in buffer
};

// What the driver answers to the byte just taken.
enum class Reply { None, Ack, NakChecksum, NakCounter };

// Takes one byte off the line.
Reply receive_byte(Receiver &rx, std::uint8_t byte);

// One sub-message of a ready packet.
struct SubMessage {
    enum Kind {
        End,             // no more sub-messages: the packet is done (ready cleared)
        Ignored,         // nothing to do
        Key,             // `key` holds the event
        Identity,        // `cells` holds the display's cell count (10 to 90)
        SpeechMissing,   // 'R' 'V'
        UndefinedKey,    // 'K' with an unknown type letter
    };
    Kind kind = End;
    key_event key{};
    int cells = 0;
    std::uint8_t cls = 0, type = 0;  // its class and type letters (not for End)
};

// Takes the next sub-message of the ready packet apart.
SubMessage next_submessage(Receiver &rx);

// The receive side as one byte-fed decoder: feed() takes a byte off the
// line and gives the first key of a packet that this byte completed;
// resume() gives the keys behind it, one per call, without a byte. What the
// display is owed for the packet (ACK or NAK) and what a packet said besides
// keys are kept for the driver to take.
class Decoder {
public:
    support::Fed<key_event> feed(std::uint8_t byte);
    support::Fed<key_event> resume();

    // The acknowledgement or refusal owed for the packet just ended; empty
    // when none. Taken once.
    std::span<const std::uint8_t> take_answer();
    // True once if a packet reported that the display cannot speak.
    bool take_speech_missing();
    // True once if the display refused a packet of ours (NAK), or answered
    // the identity request without a size.
    bool take_refusal();
    // The cell count of the first identity answer since forget_identity();
    // 0 while none has come.
    int identity() const { return identity_; }
    void forget_identity() { identity_ = 0; }

private:
    support::Fed<key_event> take_apart();

    Receiver rx_;
    std::array<std::uint8_t, 2> answer_{};
    std::size_t answerLength_ = 0;
    int identity_ = 0;
    bool speechMissing_ = false;
    bool refusal_ = false;
};

}  // namespace eu
