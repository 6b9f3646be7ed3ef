// The in-memory transport (memory_port.h).
#include "memory_port.h"

#include "transport.h"

namespace support {
namespace {

// The device takes a number of bytes that depends on the input, at least
// enough for any handshake, so that inputs also reach the paths where a
// refresh or an answer falls short.
constexpr std::size_t minimumWriteBudget = 64;
constexpr std::size_t writeBudgetSpread = 4096;

class MemoryLine final : public Transport {
public:
    void reset(const std::uint8_t *data, std::size_t size)
    {
        data_ = data;
        size_ = size;
        position_ = written_ = 0;
        writeBudget_ = minimumWriteBudget + (size * 37) % writeBudgetSpread;
        open_ = false;
    }
    Transport *open(const Line &line)
    {
        if (!check_line(line)) return nullptr;
        open_ = true;
        return this;
    }
    std::size_t remaining() const { return size_ - position_; }
    std::size_t written() const { return written_; }

    // Device bytes arrive a few at a time, as they would on a line.
    int read(std::uint8_t *buffer, int count) override
    {
        if (count <= 0 || !open_) return 0;
        std::size_t n = static_cast<std::size_t>(count);
        if (n > size_ - position_) n = size_ - position_;
        for (std::size_t i = 0; i < n; ++i) buffer[i] = data_[position_ + i];
        position_ += n;
        return static_cast<int>(n);
    }
    int write(const std::uint8_t *, int count) override
    {
        if (count <= 0 || !open_) return 0;
        std::size_t n = static_cast<std::size_t>(count);
        if (written_ + n > writeBudget_) n = writeBudget_ > written_ ? writeBudget_ - written_ : 0;
        written_ += n;
        return static_cast<int>(n);
    }
    int descriptor() const override { return -1; }
    // Everything the device sends is there from the start: no wait brings
    // more.
    bool wait_readable(int) override { return open_ && position_ < size_; }
    int arrived() const override { return open_ ? static_cast<int>(size_ - position_) : 0; }
    int unsent() const override { return 0; }
    // The in-memory line never fails.
    int failure() const override { return 0; }
    Pace pace() const override { return Pace{}; }
    void close() override { open_ = false; }

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    std::size_t written_ = 0;
    std::size_t writeBudget_ = 0;  // bytes the "device" takes before it stalls
    bool open_ = false;
};

MemoryLine memoryLine;

Transport *open_memory_line(const char *, const char *, const Line &line) { return memoryLine.open(line); }

}  // namespace

namespace memory_port {
void reset(const std::uint8_t *data, std::size_t size)
{
    memoryLine.reset(data, size);
    substitute_transport(TransportKind{.name = "memory", .carries = Carries::Bytes, .open = &open_memory_line});
}
std::size_t remaining() { return memoryLine.remaining(); }
std::size_t written() { return memoryLine.written(); }
}  // namespace memory_port

}  // namespace support
