// Binding a plug-in's entry points by name into a typed table. Each kind of
// plug-in (display, keyboard) names its entries once, in the order in which
// they are looked up, with a flag for the optional ones; the libraries, the
// test fixtures and the benchmarks all bind through that list.
#pragma once

#include <cstddef>

namespace entries {

template <class Table>
struct Entry {
    const char *name;
    bool required;                         // a missing required entry fails the load
    void (*store)(Table &table, void *address);
};

// Stores the address of every entry that `lookup(name)` finds, in the list's
// order. Returns the name of the first required entry that is missing (the
// entries after it are not looked up), or nullptr when all required ones
// are there. Optional entries that are missing stay null.
template <class Table, std::size_t N, class Lookup>
const char *bind(Table &table, const Entry<Table> (&list)[N], Lookup &&lookup)
{
    table = Table{};
    for (const Entry<Table> &entry : list) {
        void *address = lookup(entry.name);
        if (!address && entry.required) return entry.name;
        entry.store(table, address);
    }
    return nullptr;
}

// The store function of one member.
template <class Table, class Member, Member Table::*field>
void store(Table &table, void *address)
{
    table.*field = reinterpret_cast<Member>(address);
}

}  // namespace entries

#define ENTRY(Table, member, required) \
    entries::Entry<Table> { #member, required, &entries::store<Table, decltype(Table::member), &Table::member> }
