#pragma once

#include "korrin/Codec.h"

// A member of a service declared once, with its types, in the service's contract header: the
// server's row is checked against it and the client's row takes its types from it, so the two
// ends cannot drift apart.
//
//   inline constexpr Korrin::MethodOf<Korrin::In<uint32_t, uint32_t>, Korrin::Out<bool>>
//   SetLedState{"SetLedState"}; inline constexpr Korrin::PropertyOf<std::string> FanCtrlMode{"FanCtrlMode"};
//   inline constexpr Korrin::ReadOnlyPropertyOf<uint8_t> FanSpeed{"FanSpeed"};
//
// Signals are declared the same way as Korrin::Signal<Args...> (korrin/Members.h).
namespace Korrin {

// What a method takes and answers, by C++ type.
template <typename... T>
struct In {};
template <typename... T>
struct Out {};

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

}  // namespace Korrin
