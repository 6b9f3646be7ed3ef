/*
 * Keeps one map from a family's code to its name, factory and description. Registration objects
 * fill it as they are constructed, and a second one under the same code replaces the first. The
 * listings, lookups and making of emulators read that same map.
 */
#include "emulator.h"

#include <stdexcept>

namespace sim {
namespace {
std::map<std::string, FamilyInfo> &table()
{
    // Built on first use, so registrations that run during static initialization find it ready
    // whatever their order.
    static std::map<std::string, FamilyInfo> t;
    return t;
}
}  // namespace

Registration::Registration(std::string code, std::string name, Factory factory)
{
    // Copied first, because code is moved from in the next statement.
    std::string key = code;
    table()[key] = FamilyInfo{std::move(code), std::move(name), std::move(factory), {}};
}

Registration::Registration(Description description, Factory factory)
{
    std::string key = description.code;
    table()[key] = FamilyInfo{description.code, description.name, std::move(factory), description};
}

const std::map<std::string, FamilyInfo> &families() { return table(); }

std::vector<Description> descriptions()
{
    std::vector<Description> list;
    for (const auto &[code, info] : table())
        if (!info.description.code.empty()) list.push_back(info.description);
    return list;
}

const Description &description(std::string_view code)
{
    auto it = table().find(std::string(code));
    if (it == table().end() || it->second.description.code.empty())
        throw std::invalid_argument("no description of family '" + std::string(code) + "'");
    return it->second.description;
}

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
        // A factory's exception, such as an unknown model, becomes text and null.
        error = e.what();
        return nullptr;
    }
}

}  // namespace sim
