// A real BRLTTY (Debian brltty) for tests: a BrlAPI server whose braille
// display is either the test itself, through BRLTTY's Virtual driver, or a
// serial display that BRLTTY drives on a port the test names.
//
// Each server has its own directory (log, pid file, the Virtual driver's
// socket) and its own BrlAPI host: BrlAPI's local sockets live in one
// directory for the whole system, so the host number comes from the process
// id and a counter and skips numbers in use. The server is stopped by its
// pid (SIGKILL) with the fixture, and dies with the test process however that
// ends (a parent-death signal), so that a test's time limit bounds it; the
// files it leaves in BrlAPI's socket directory are removed with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class Brltty {
public:
    struct Options {
        bool tcp = false;             // listen on 127.0.0.1:port instead of a local socket
        std::string driver = "vr";    // BRLTTY's braille driver
        std::string device;           // its device; empty: the Virtual driver's socket
        std::vector<std::string> driverParameters;  // "name=value", each given with -B
    };

    Brltty();
    explicit Brltty(Options options);
    ~Brltty();
    Brltty(const Brltty &) = delete;
    Brltty &operator=(const Brltty &) = delete;

    // The BrlAPI host in BrlAPI's notation (":N" or "127.0.0.1:PORT").
    const std::string &host() const { return host_; }
    // Waits until the server takes BrlAPI connections.
    bool wait_api(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

    // Ends the server at once (SIGKILL), as a crash or a hang-up would.
    void kill();
    // Stops the server (SIGSTOP): its sockets stay open, and nothing answers;
    // resume() lets it go on (SIGCONT).
    void pause();
    void resume();
    // Starts a new server on the same host (after kill(), or ending this one).
    void restart();
    bool running() const { return pid_ > 0; }

    // ---- the display side of the Virtual driver ----

    // Connects to the driver's socket and announces the size ("cells C R").
    bool connect_display(int columns, int rows = 1,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Sends one command line ("Route 4", "LnUp", "PassDots 3", ...).
    void send(const std::string &line);
    // Waits until the display shows exactly `cells` (dots bytes, bit n-1 =
    // dot n: the latest "Braille" line); returns false if it did not in time.
    bool wait_cells(const std::vector<std::uint8_t> &cells,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // What the display shows now (empty before the first "Braille" line).
    std::vector<std::uint8_t> shown() const;
    // Every line the driver sent so far.
    std::vector<std::string> lines();

    // The command lines the Virtual driver took, in order, from the log
    // ("Route 4", "LnUp", ...).
    std::vector<std::string> received() const;

    // The server's log, for failure messages.
    std::string log() const;

    // A BrlAPI host number that no server holds now (for TCP also a free
    // port 4101 + number), chosen from the process id and a counter.
    static int free_number(bool tcp);
    // BrlAPI's local socket of a host number.
    static std::string socket_of(int number);

    // "127|12357| |..." -> dots bytes.
    static std::vector<std::uint8_t> parse_cells(const std::string &quoted);

private:
    void start();
    void stop();
    void remove_api_files() const;
    void pump(std::chrono::milliseconds wait);

    Options options_;
    std::string dir_;
    std::string socket_;
    std::string host_;
    int number_ = -1;  // the BrlAPI host number (TCP: port 4101 + number)
    pid_t pid_ = -1;
    int display_ = -1;  // our end of the Virtual driver's socket
    std::string pending_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport
