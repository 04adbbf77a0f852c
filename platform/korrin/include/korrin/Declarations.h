#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "korrin/Codec.h"

// A member of a service declared once, with its types, in the service's contract header: the
// server's row is checked against it and the client's row takes its types from it, so the two
// ends cannot drift apart.
//
//   using SetLed = Korrin::MethodOf<Korrin::In<uint32_t, uint32_t>, Korrin::Out<bool>>;
//   inline constexpr SetLed SetLedState{"SetLedState"};
//   inline constexpr Korrin::PropertyOf<std::string> FanCtrlMode{"FanCtrlMode"};
//   inline constexpr Korrin::ReadOnlyPropertyOf<uint8_t> FanSpeed{"FanSpeed"};
//
// Signals are declared the same way as Korrin::Signal<Args...> (korrin/Members.h).
namespace Korrin {

// What a method takes and answers, by C++ type.
template <typename... T>
struct In {};
template <typename... T>
struct Out {};

// N values of one type, for a reply of many numbers in a row: OutOf<int32_t, 23>.
template <typename T, size_t>
using Same = T;
template <typename T, typename Indices>
struct Repeated;
template <typename T, size_t... I>
struct Repeated<T, std::index_sequence<I...>> {
    using type = Out<Same<T, I>...>;
};
template <typename T, size_t N>
using OutOf = typename Repeated<T, std::make_index_sequence<N>>::type;

template <typename Arguments = In<>, typename Reply = Out<>>
class MethodOf;

template <typename... A, typename... R>
class MethodOf<In<A...>, Out<R...>> {
public:
    using Arguments = In<A...>;
    using Reply = Out<R...>;

    constexpr explicit MethodOf(const char* name) : name_(name) {}
    constexpr const char* Name() const { return name_; }
    static const char* Input() { return SignatureOf<A...>(); }
    static const char* Output() { return SignatureOf<R...>(); }

private:
    const char* name_;
};

enum class Access { ReadOnly, ReadWrite };

// A property of one type; a read-only one is served without a setter and written by no client.
template <typename T, Access Mode = Access::ReadWrite>
class PropertyOf {
public:
    using Value = T;
    static constexpr bool kWritable = Mode == Access::ReadWrite;

    constexpr explicit PropertyOf(const char* name) : name_(name) {}
    constexpr const char* Name() const { return name_; }
    static const char* Signature() { return Codec<T>::Signature(); }

private:
    const char* name_;
};

template <typename T>
using ReadOnlyPropertyOf = PropertyOf<T, Access::ReadOnly>;

// What a type stands for in a declaration: itself, or, for a record of a server's own whose codec
// names what it carries (`using Carries = Korrin::In<std::string, std::string>;`: it reads or
// writes those values, perhaps keeping more), the values it carries.
namespace declarations_detail {

template <typename List>
struct AsTuple;
template <template <typename...> class List, typename... T>
struct AsTuple<List<T...>> {
    using type = std::tuple<T...>;
};

template <typename T, typename = void>
struct CarriedBy {
    using type = std::tuple<T>;
};
template <typename T>
struct CarriedBy<T, std::void_t<typename Codec<T>::Carries>> {
    using type = typename AsTuple<typename Codec<T>::Carries>::type;
};

}  // namespace declarations_detail

template <typename... T>
using Carried = decltype(std::tuple_cat(std::declval<typename declarations_detail::CarriedBy<T>::type>()...));

}  // namespace Korrin
