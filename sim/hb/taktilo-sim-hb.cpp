// taktilo-sim-hb: a virtual HID braille display as a real kernel device.
//
//   taktilo-sim-hb [--model M] [--uniq SERIAL]
//
// Creates the model through /dev/uhid, prints its /dev/hidrawN on the first
// line, then answers the host's reports until standard input closes or a
// line "quit" comes. Lines on standard input act as the user:
//   chord DOTS      dot numbers pressed together, e.g. "chord 125"; "chord 0" is the space
//   routing CELL    the router over a cell (from 0)
//   unplug / plug   destroys the device / creates it again (the new path is printed)
// Each refresh the host sends prints "cells" and the cells in hex.
#include "hb.h"
#include "uhid.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }

void usage(std::FILE *to)
{
    std::fprintf(to, "usage: taktilo-sim-hb [--model M] [--uniq SERIAL]\nmodels:");
    for (const auto &m : sim::hb::models()) std::fprintf(to, " %s", m.name.c_str());
    std::fprintf(to, "\n");
}

void send_all(sim::hb::UhidDevice &device, const std::vector<sim::hb::Bytes> &reports)
{
    for (const auto &r : reports) device.input(r);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string modelName = "40";
    std::string uniq = "taktilo-sim-" + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--model" || arg == "-m") && i + 1 < argc) {
            modelName = argv[++i];
        } else if (arg == "--uniq" && i + 1 < argc) {
            uniq = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    const sim::hb::Model *model = sim::hb::find_model(modelName);
    if (!model) {
        std::fprintf(stderr, "taktilo-sim-hb: no model '%s'\n", modelName.c_str());
        usage(stderr);
        return 2;
    }
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::signal(SIGPIPE, SIG_IGN);

    sim::hb::Display display(*model);
    sim::hb::UhidDevice device(display);
    auto plug = [&]() {
        std::string error;
        if (!device.create(uniq, error)) {
            std::fprintf(stderr, "taktilo-sim-hb: %s\n", error.c_str());
            return false;
        }
        const std::string path = device.hidraw(5000);
        if (path.empty()) {
            std::fprintf(stderr, "taktilo-sim-hb: no hidraw device appeared for %s\n", model->title.c_str());
            return false;
        }
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        return true;
    };
    if (!plug()) return 1;

    int shown = display.refreshes();
    std::string pending;
    bool input = true;
    while (!stopping) {
        pollfd fds[2] = {{device.descriptor(), POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
        if (device.descriptor() >= 0 && device.serve(0) < 0) break;
        if (display.refreshes() != shown) {
            shown = display.refreshes();
            std::printf("cells");
            for (std::uint8_t c : display.cells()) std::printf(" %02x", c);
            std::printf("\n");
            std::fflush(stdout);
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) break;  // standard input closed: done
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string command, argument;
            line >> command >> argument;
            if (command == "quit") {
                stopping = 1;
            } else if (command == "chord") {
                std::uint8_t dots = 0;
                for (char c : argument)
                    if (c >= '1' && c <= '8') dots = static_cast<std::uint8_t>(dots | (1u << (c - '1')));
                send_all(device, display.chord(dots, dots == 0));
            } else if (command == "routing") {
                send_all(device, display.routing(std::atoi(argument.c_str())));
            } else if (command == "unplug") {
                device.destroy();
            } else if (command == "plug") {
                if (!plug()) return 1;
            } else if (!command.empty()) {
                std::fprintf(stderr, "taktilo-sim-hb: unknown command '%s'\n", command.c_str());
            }
        }
    }
    device.destroy();
    return 0;
}
