/*
 * Runs a brltty server as a child process in a temporary directory of its own and, through a local
 * socket, plays the braille display for it. The constructor starts the server at once; a test then
 * waits for the BrlAPI socket, connects as the display, and reads what the driver sends. Display
 * text flows through one path: pump() collects bytes, cuts them into lines, and the cell queries
 * look at the stored lines. Commands the server received are taken from its log file instead. The
 * process id, the host number and the display socket are the state that start, stop and restart
 * share.
 */
#include "brltty.h"
#include "sandbox.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace testsupport {
namespace {

// Where BrlAPI servers put their local sockets (":N" is the socket N there,
// ".N" the server's lock file holding its pid).
constexpr const char *apiDirectory = "/var/lib/BrlAPI";
constexpr int tcpBasePort = 4101;  // BrlAPI's port for host number 0
constexpr int firstNumber = 2000;
// The highest number is 2000 + 39999 = 41999, which gives TCP port 4101 + 41999 = 46100.
constexpr int numberSpan = 40000;  // ports stay below 65536
std::atomic<int> counter{0};

std::string api_socket(int n) { return std::string(apiDirectory) + "/" + std::to_string(n); }
std::string api_lock(int n) { return std::string(apiDirectory) + "/." + std::to_string(n); }

// Tests a port by binding it on loopback and releasing it again, so the answer holds only for that
// moment and nothing is reserved.
bool tcp_port_free(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int connect_unix(const std::string &path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Cuts a path that does not fit sun_path, so callers need to keep socket paths short (108
    // bytes with the terminator on Linux).
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_tcp(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Brltty::Brltty() : Brltty(Options{}) {}

Brltty::Brltty(Options options) : options_(std::move(options))
{
    std::string pattern = (fs::temp_directory_path() / "taktilo-brltty-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    socket_ = dir_ + "/virtual.sock";
    start();
}

Brltty::~Brltty()
{
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Brltty::start()
{
    // The number is chosen once and kept over a restart, so clients find the new server under the
    // same host.
    if (number_ < 0) number_ = free_number(options_.tcp);
    host_ = (options_.tcp ? "127.0.0.1:" : ":") + std::to_string(number_);

    const std::string device = options_.device.empty() ? "server:" + socket_ : options_.device;
    const std::string api = "auth=none,host=" + host_;
    const std::string logFile = dir_ + "/log", pidFile = dir_ + "/pid", errFile = dir_ + "/stderr";
    std::vector<std::string> args{"brltty",   "-n", "-e", "-b",  options_.driver, "-d", device,   "-s",
                                  "no",       "-x", "no", "-A",  api,             "-L", logFile,  "-l",
                                  "debug",    "-f", "/dev/null", "-F",            "/dev/null", "-P", pidFile,
                                  "-W",       dir_, "-U", dir_, "-M", "10"};
    for (const auto &parameter : options_.driverParameters) args.insert(args.end(), {"-B", parameter});
    // These pointers refer to the strings inside args, so args must not grow or change from here
    // to the exec.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Taken before the fork so the child can notice a parent that died before the death signal was
    // set up; that signal would then never come.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The server ends with the test process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int in = ::open("/dev/null", O_RDONLY);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0) ::dup2(in, 0);
        if (err >= 0) {
            ::dup2(err, 1);
            ::dup2(err, 2);
        }
        if (::chdir(dir_.c_str()) != 0) ::_exit(127);
        ::execvp("brltty", argv.data());
        ::_exit(127);
    }
}

// The step 7919 shares no factor with 40000, so the loop tries every number once before it gives
// up. With process id 1000 and counter 0 the seed is 8000, and the first candidates are 10000 and
// 17919. The counter separates servers started by the same process.
int Brltty::free_number(bool tcp)
{
    // No socket and no lock file in BrlAPI's directory (and for TCP, a free
    // port); numbers from different processes start far apart.
    const int seed = static_cast<int>(::getpid()) * 8 + counter++;
    for (int i = 0; i < numberSpan; ++i) {
        const int n = firstNumber + (seed + i * 7919) % numberSpan;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as taken.
        if (fs::exists(fs::symlink_status(api_socket(n), ec)) || fs::exists(fs::symlink_status(api_lock(n), ec)))
            continue;
        if (tcp && !tcp_port_free(tcpBasePort + n)) continue;
        return n;
    }
    throw std::runtime_error("no free BrlAPI host number");
}

std::string Brltty::socket_of(int number) { return api_socket(number); }

void Brltty::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Must come before pid_ is reset, since the lock file is compared with that process id.
        remove_api_files();
        pid_ = -1;
    }
}

void Brltty::pause()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    // Stopped once the kernel reports it so.
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
}

void Brltty::resume()
{
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void Brltty::restart()
{
    stop();
    // The Virtual driver makes its socket afresh and refuses one that exists.
    ::unlink(socket_.c_str());
    // Old lines would make connect_display() report the new server as up, and shown() return cells
    // of the previous one.
    pending_.clear();
    lines_.clear();
    start();
}

void Brltty::stop()
{
    if (display_ >= 0) ::close(display_);
    display_ = -1;
    // BRLTTY does not always act on SIGTERM while its driver waits for the
    // display; it is stopped the hard way.
    kill();
}

void Brltty::remove_api_files() const
{
    // Only what this server left: its lock file names its pid.
    if (number_ < 0) return;
    std::string lock = read_file(api_lock(number_));
    while (!lock.empty() && (lock.back() == '\n' || lock.back() == ' ')) lock.pop_back();
    if (lock == std::to_string(pid_)) {
        ::unlink(api_socket(number_).c_str());
        ::unlink(api_lock(number_).c_str());
    }
}

// A successful connection is the proof that the server listens; it is closed again without sending
// anything.
bool Brltty::wait_api(std::chrono::milliseconds timeout) const
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        int fd = options_.tcp ? connect_tcp(tcpBasePort + number_) : connect_unix(api_socket(number_));
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Both phases, connecting and waiting for the first cells, share one deadline. A display that is
// already connected skips the first phase but sends its size again.
bool Brltty::connect_display(int columns, int rows, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (display_ < 0 && Clock::now() < end) {
        display_ = connect_unix(socket_);
        if (display_ < 0) std::this_thread::sleep_for(20ms);
    }
    if (display_ < 0) return false;
    send("cells " + std::to_string(columns) + " " + std::to_string(rows));
    // The driver is up once it shows its first cells.
    while (Clock::now() < end) {
        pump(50ms);
        for (const auto &l : lines_)
            if (l.starts_with("Braille ")) return true;
    }
    return false;
}

void Brltty::send(const std::string &line)
{
    const std::string out = line + "\n";
    std::size_t done = 0;
    while (display_ >= 0 && done < out.size()) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that
        // would end the test process. The loop handles partial writes.
        ssize_t n = ::send(display_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void Brltty::pump(std::chrono::milliseconds wait)
{
    if (display_ < 0) {
        // Sleeps for the wait even with no display, so callers that loop on pump() do not spin.
        std::this_thread::sleep_for(wait);
        return;
    }
    pollfd p{display_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    ssize_t n = ::recv(display_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return;
    pending_.append(buffer, static_cast<std::size_t>(n));
    // Only complete lines leave the buffer; a piece without its newline stays in pending_ until a
    // later read completes it.
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(line);
        pending_.erase(0, nl + 1);
    }
}

std::vector<std::string> Brltty::lines()
{
    pump(0ms);
    return lines_;
}

// Digits 1 to 8 set bits 0 to 7 and a bar ends a cell, so "12||8" gives 0x03, 0x00, 0x80. Other
// characters are ignored, and empty text still gives one blank cell.
std::vector<std::uint8_t> Brltty::parse_cells(const std::string &quoted)
{
    std::vector<std::uint8_t> cells;
    std::uint8_t cell = 0;
    for (char c : quoted) {
        if (c == '|') {
            cells.push_back(cell);
            cell = 0;
        } else if (c >= '1' && c <= '8') {
            cell = static_cast<std::uint8_t>(cell | (1u << (c - '1')));
        }
    }
    cells.push_back(cell);
    return cells;
}

// Looks at least once, even with a zero timeout. Only the newest cells are compared, so a state
// replaced within the same read goes unnoticed.
bool Brltty::wait_cells(const std::vector<std::uint8_t> &cells, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    do {
        pump(20ms);
        if (shown() == cells) return true;
    } while (Clock::now() < end);
    return false;
}

std::vector<std::uint8_t> Brltty::shown() const
{
    // The prefix is 9 characters and the closing quote one more, hence the minimum of 10. A line
    // of 14 characters such as Braille "12|3" yields the 4 characters 12|3. Searching from the end
    // finds the latest cells.
    for (auto l = lines_.rbegin(); l != lines_.rend(); ++l)
        if (l->starts_with("Braille \"") && l->size() >= 10) return parse_cells(l->substr(9, l->size() - 10));
    return {};
}

// Reads the whole log on each call, so the result accumulates and holds the text after the marker,
// in log order.
std::vector<std::string> Brltty::received() const
{
    std::vector<std::string> commands;
    std::istringstream in(read_file(dir_ + "/log"));
    const std::string marker = "] Command received: ";
    for (std::string line; std::getline(in, line);) {
        auto at = line.find(marker);
        if (at != std::string::npos) commands.push_back(line.substr(at + marker.size()));
    }
    return commands;
}

std::string Brltty::log() const { return read_file(dir_ + "/stderr") + read_file(dir_ + "/log"); }

}  // namespace testsupport
