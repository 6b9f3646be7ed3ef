/*
 * Builds a temporary directory that the libraries can load plug-ins from, and takes it down again.
 * The constructor links the built plug-ins into it, makes it the current directory and, if asked,
 * loads the display plug-ins and switches them to their virtual clock. As the current directory
 * belongs to the whole process, sandboxes alive together must end in reverse order.
 */
#include "sandbox.h"

#include "clock.h"

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

const char *display_plugin_dir() { return TEST_DISPLAY_PLUGIN_DIR; }
const char *board_plugin_dir() { return TEST_BOARD_PLUGIN_DIR; }
const char *extra_plugin_dir() { return TEST_EXTRA_PLUGIN_DIR; }

namespace {
void link_plugins(const fs::path &from, const fs::path &to)
{
    // Made even when there is nothing to link, because the configuration files are written here
    // and an output stream creates no directories.
    fs::create_directories(to);
    if (!fs::exists(from)) return;
    for (const auto &entry : fs::directory_iterator(from)) {
        auto name = entry.path().filename().string();
        // Looks at the link itself, not its target, so a dangling link also counts as present.
        // When two source directories hold the same name, the first one linked stays.
        if ((name.ends_with(".so") || name.ends_with(".la")) && !fs::exists(fs::symlink_status(to / name)))
            fs::create_symlink(entry.path(), to / name);
    }
}
}  // namespace

Sandbox::Sandbox(Plugins plugins)
{
    previous_ = fs::current_path().string();
    std::string pattern = (fs::temp_directory_path() / "taktilo-test-XXXXXX").string();
    // Replaces the X characters in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    link_plugins(display_plugin_dir(), fs::path(path_) / "braille");
    link_plugins(TEST_EXTRA_PLUGIN_DIR, fs::path(path_) / "braille");
    link_plugins(board_plugin_dir(), fs::path(path_) / "board");
    fs::current_path(path_);
    // The library's load of a plug-in finds the one held here (the same
    // file), already on its virtual clock.
    if (plugins == Plugins::clocked) {
        for (const auto &entry : fs::directory_iterator(display_plugin_dir())) {
            const auto name = entry.path().filename().string();
            // Takes libtaktiloeu.so, for example, but not libtaktiloeu.la.
            if (!name.starts_with("libtaktilo") || !name.ends_with(".so")) continue;
            void *handle = ::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) throw std::runtime_error("cannot load " + name + ": " + ::dlerror());
            held_.push_back(handle);
            auto *use = reinterpret_cast<support_virtual_clock *(*)()>(::dlsym(handle, "taktiloi_virtual_clock"));
            if (!use) throw std::runtime_error(name + " lacks taktiloi_virtual_clock");
            use();
        }
    }
}

Sandbox::~Sandbox()
{
    for (void *handle : held_) ::dlclose(handle);
    std::error_code ec;
    // Leaves the directory before deleting it. The error code keeps both calls from throwing out
    // of the destructor on a file system error, and remove_all deletes the links, not the plug-ins
    // they point to.
    fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
}

void Sandbox::display_config(const std::string &text) const { write("braille/libtaktilo.conf", text); }
void Sandbox::board_config(const std::string &text) const { write("board/libklavo.conf", text); }

void Sandbox::write(const std::string &relative, const std::string &contents) const
{
    // Replaces the whole file, so a second configuration does not add to the first.
    std::ofstream out(fs::path(path_) / relative, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Sandbox::write(const std::string &relative, const std::vector<std::uint8_t> &contents) const
{
    std::ofstream out(fs::path(path_) / relative, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(contents.data()), static_cast<std::streamsize>(contents.size()));
}

}  // namespace testsupport
