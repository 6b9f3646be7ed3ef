// A virtual device that can go away and come back at the same path: the
// configuration names a link in the sandbox, which points at the current
// device's pseudo-terminal and is removed with it, as a USB-serial or
// Bluetooth device node disappears and reappears.
#pragma once

#include "sim_fixture.h"

#include <unistd.h>

namespace simtest {

struct LinkSession {
    // `family` is the driver; the device is of the same family unless
    // start() is given another.
    explicit LinkSession(const std::string &code, const std::string &config = "") : family(code)
    {
        start();
        if (family == "cp")
            sandbox.board_config("board-driver cp\nboard-device " + link + "\n" + config);
        else
            sandbox.display_config("braille-driver " + family + "\nbraille-device " + link + "\n" + config);
    }
    void start(const std::string &deviceFamily = "", const std::string &model = "")
    {
        device = std::make_unique<sim::VirtualDevice>(make_emulator(deviceFamily.empty() ? family : deviceFamily, model));
        ::unlink(link.c_str());
        if (::symlink(device->path().c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
    }
    // The device ends and its link disappears.
    void stop()
    {
        ::unlink(link.c_str());
        device.reset();
    }

    std::string family;
    testsupport::Sandbox sandbox;
    std::string link = sandbox.path() + "/ttyLine";
    std::unique_ptr<sim::VirtualDevice> device;
};

}  // namespace simtest
