#pragma once

#include <ostream>
#include <type_traits>
#include <utility>

// GoogleTest prints a test parameter it cannot stream as a dump of its bytes, in ctest's test
// names and in every failure message. A table of cases names each case by a `name` member (or a
// `label`); bringing this operator into the namespace that declares the case structs makes
// GoogleTest print that name instead:
//
//     namespace {
//     using testbench::cases::operator<<;
//     struct QueryCase { const char* name; ... };
//     }
//
// It is a stream operator and not a PrintTo because GoogleTest's own PrintTo template takes any
// type, and a second template as general as it would be ambiguous.
namespace testbench::cases {

template <typename Case, typename = void>
struct HasName : std::false_type {};
template <typename Case>
struct HasName<Case, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const Case&>().name)>>
    : std::true_type {};

template <typename Case, typename = void>
struct HasLabel : std::false_type {};
template <typename Case>
struct HasLabel<Case,
                std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const Case&>().label)>>
    : std::true_type {};

template <typename Case, std::enable_if_t<HasName<Case>::value, int> = 0>
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

template <typename Case, std::enable_if_t<!HasName<Case>::value && HasLabel<Case>::value, int> = 0>
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.label;
}

}  // namespace testbench::cases
