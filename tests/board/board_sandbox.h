// Helpers of the keyboard library's tests: a sandbox whose ./board also
// holds the test keyboard drivers, and access to modules already loaded in
// the process.
#pragma once

#include "sandbox.h"

#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace boardtest {

class BoardSandbox : public testsupport::Sandbox {
public:
    BoardSandbox()
    {
        namespace fs = std::filesystem;
        for (const auto &entry : fs::directory_iterator(TEST_BOARD_FAKE_DIR))
            fs::create_symlink(entry.path(), fs::path(path()) / "board" / entry.path().filename());
    }
};

// Keeps a loaded module in memory while it lives, so that what a test reads
// from it outlasts an unload by the library.
class Hold {
public:
    explicit Hold(const char *file) : handle_(dlopen(file, RTLD_NOW | RTLD_NOLOAD))
    {
        if (!handle_) throw std::runtime_error(std::string(file) + " is not loaded");
    }
    ~Hold() { dlclose(handle_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    void *symbol(const char *name) const { return dlsym(handle_, name); }

private:
    void *handle_;
};

struct FakeBoardRecord {
    int inits;
    int closes;
    char device[256];
};

// Loads a plug-in from its build directory and keeps it in memory while it
// lives, so that its state is there before the library loads it and after
// the library unloads it again.
class Keep {
public:
    Keep(const std::string &directory, const std::string &file)
        : handle_(dlopen((directory + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) throw std::runtime_error(directory + "/" + file + " cannot be loaded");
    }
    ~Keep() { dlclose(handle_); }
    Keep(const Keep &) = delete;
    Keep &operator=(const Keep &) = delete;
    void *symbol(const char *name) const { return dlsym(handle_, name); }

private:
    void *handle_;
};

// Whether a module is loaded in the process at all.
inline bool loaded(const char *file)
{
    void *handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// The test driver's record, in the module the library loaded.
inline FakeBoardRecord &fake_board()
{
    Hold module("libklavofk-1.so");
    return *static_cast<FakeBoardRecord *>(module.symbol("fake_board_record"));
}

// A function of libklavo-1 itself (its own copy of libltdl), whatever else
// in the process defines the same name.
template <class F>
F *klavo_fn(const char *name)
{
    Hold library("libklavo-1.so");
    void *address = library.symbol(name);
    if (!address) throw std::runtime_error(std::string("libklavo-1 lacks ") + name);
    return reinterpret_cast<F *>(address);
}

}  // namespace boardtest
