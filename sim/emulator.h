// Virtual braille devices: protocol-accurate emulators of the displays and
// keyboards the drivers speak to.
//
// An Emulator is the device's logic without I/O: it takes the bytes the
// host sent, answers what the device answers, keeps what the display shows,
// and encodes the user's actions (chords, routing keys, command keys) into
// the device's own reports. VirtualDevice (virtual_device.h) puts one on the
// device end of a pseudo-terminal.
//
// Each family's emulator is written from the device's protocol on its own,
// sharing no frame code with the driver, so that each checks the other.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// What the display shows: one dots byte per cell (bit n-1 = dot n), the text
// line where the device receives one, and the status cells where it has them.
struct Screen {
    std::vector<std::uint8_t> cells;
    bool hasText = false;
    std::string text;
    std::vector<std::uint8_t> status;
    int refreshes = 0;  // complete refresh frames taken apart so far
};

// Model selection: "model" names a model of the family (for example a cell
// count, a model byte or an identity digit, as the family's emulator
// documents in its models()); empty selects the family's default.
struct Options {
    std::string model;
};

class Emulator {
public:
    virtual ~Emulator() = default;

    // The family code, as the driver's: "eu", "al", ..., "cp" for the keyboard.
    virtual std::string_view family() const = 0;
    // Models the family knows, for --help and --model.
    virtual std::vector<std::string> models() const = 0;
    // Those of them that behave as a real device of that name does (an
    // independent host such as BRLTTY recognises them); the others follow
    // the protocol description only.
    virtual std::vector<std::string> real_models() const { return {}; }

    // The host wrote these bytes; the device's answers go to `reply`.
    virtual void receive(std::span<const std::uint8_t> bytes, Bytes &reply) = 0;

    // Called by the device's owner now and then (every few milliseconds):
    // for devices that act on their own after a time (answers sent late,
    // keys repeated). `ms` is the monotonic time in milliseconds.
    virtual void tick(std::int64_t ms, Bytes &reply) { (void)ms, (void)reply; }

    // The host opened the line: its port open drops whatever was pending on
    // the line, and every such flush of the host's input is reported here
    // (an open may flush more than once). For devices that speak first when
    // the line opens. `ms` as for tick().
    virtual void line_opened(std::int64_t ms, Bytes &reply) { (void)ms, (void)reply; }

    // User actions, encoded as the device reports them (press and release
    // where the device reports both). Each returns false, sending nothing,
    // when the family has no such key.
    virtual bool chord(std::uint8_t dots, Bytes &reply) { (void)dots, (void)reply; return false; }
    virtual bool routing(int cell, Bytes &reply) { (void)cell, (void)reply; return false; }
    virtual bool key(std::string_view name, Bytes &reply) { (void)name, (void)reply; return false; }
    // The names `key` accepts, with a short description each.
    virtual std::vector<std::pair<std::string, std::string>> keys() const { return {}; }
    // A raw byte from a keyboard device ("cp"); false elsewhere.
    virtual bool byte(std::uint8_t value, Bytes &reply) { (void)value, (void)reply; return false; }

    const Screen &screen() const { return screen_; }

    // Malformed or unexpected frames, reported as the device would drop them.
    const std::vector<std::string> &problems() const { return problems_; }

protected:
    Screen screen_;
    void problem(std::string text)
    {
        if (problems_.size() < 1000) problems_.push_back(std::move(text));
    }

private:
    std::vector<std::string> problems_;
};

// How long the host has been silent, for devices that give up a frame that
// stops arriving: heard() from receive(), at() from every tick().
class Silence {
public:
    void heard() { heard_ = true; }
    // The milliseconds since the tick that followed the last bytes heard.
    std::int64_t at(std::int64_t ms)
    {
        if (heard_) {
            last_ = ms;
            heard_ = false;
        }
        return ms - last_;
    }

private:
    bool heard_ = false;
    std::int64_t last_ = 0;
};

using Factory = std::function<std::unique_ptr<Emulator>(const Options &)>;

// Each family registers itself from its own source file:
//   static const sim::Registration registration{"eu", "EuroBraille", make};
struct Registration {
    Registration(std::string code, std::string name, Factory factory);
};

struct FamilyInfo {
    std::string code;
    std::string name;
    Factory factory;
};

const std::map<std::string, FamilyInfo> &families();

// Returns nullptr with `error` set for an unknown family or model.
std::unique_ptr<Emulator> make(std::string_view code, const Options &options, std::string &error);

}  // namespace sim
