#include "emulator.h"

#include <stdexcept>

namespace sim {
namespace {
std::map<std::string, FamilyInfo> &table()
{
    static std::map<std::string, FamilyInfo> t;
    return t;
}
}  // namespace

Registration::Registration(std::string code, std::string name, Factory factory)
{
    std::string key = code;
    table()[key] = FamilyInfo{std::move(code), std::move(name), std::move(factory)};
}

const std::map<std::string, FamilyInfo> &families() { return table(); }

std::unique_ptr<Emulator> make(std::string_view code, const Options &options, std::string &error)
{
    auto it = table().find(std::string(code));
    if (it == table().end()) {
        error = "unknown family '" + std::string(code) + "'";
        return nullptr;
    }
    try {
        return it->second.factory(options);
    } catch (const std::exception &e) {
        error = e.what();
        return nullptr;
    }
}

}  // namespace sim
