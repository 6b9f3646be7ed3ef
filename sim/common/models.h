// The models of a family, as models() lists them and make() refuses the
// names of others.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The name `name` gives each row of a family's model table.
template <class Table, class Name>
std::vector<std::string> model_names(const Table &models, Name name)
{
    std::vector<std::string> names;
    for (const auto &m : models) names.emplace_back(std::invoke(name, m));
    return names;
}

// What make() reports for a model the family does not have: "unknown
// <family> model '<wanted>' (<choices>)".
inline std::runtime_error unknown_model(std::string_view family, const std::string &wanted, std::string_view choices)
{
    return std::runtime_error("unknown " + std::string(family) + " model '" + wanted + "' (" + std::string(choices) +
                              ")");
}

// For a family of one model: any name but `only` (or none) is refused.
inline void accept_only_model(const std::string &wanted, std::string_view only, std::string_view family,
                              std::string_view choices)
{
    if (!wanted.empty() && wanted != only) throw unknown_model(family, wanted, choices);
}

}  // namespace sim
