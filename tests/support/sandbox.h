// A sandbox directory for tests of the real libraries: a fresh temporary
// directory, made current, whose braille/ and board/ subdirectories hold
// links to every built plug-in and its .la file, and the configuration
// files that a test writes. The libraries search ./braille and ./board
// after their build-time directories, so the tests depend on nothing
// installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// How the display plug-ins of a sandbox run: on the real clock, as they
// are installed, or on their virtual clock (clocked_driver.h), whose pauses
// are counted rather than slept through: the sandbox then holds each of
// them loaded, switched onto it, for the library to find so.
enum class Plugins { built, clocked };

class Sandbox {
public:
    explicit Sandbox(Plugins plugins = Plugins::built);
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &path() const { return path_; }

    // ./braille/libtaktilo.conf and ./board/libklavo.conf.
    void display_config(const std::string &text) const;
    void board_config(const std::string &text) const;

    // Writes a file relative to the sandbox.
    void write(const std::string &relative, const std::string &contents) const;
    void write(const std::string &relative, const std::vector<std::uint8_t> &contents) const;

private:
    std::string path_;
    std::string previous_;
    std::vector<void *> held_;  // plug-ins kept on their virtual clock
};

// The whole of a file ("" when it cannot be read).
std::string read_file(const std::string &path);

// The build-tree directories of the plug-ins.
const char *display_plugin_dir();
const char *board_plugin_dir();
// The build-tree directory of the library tests' own plug-ins.
const char *extra_plugin_dir();

}  // namespace testsupport
