#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "korrin/Codec.h"
#include "korrin/Members.h"

// Signals received with their types: a subscription decodes a signal's arguments through the codec
// and hands them to a typed callback.
namespace Korrin {

// Where a listener takes a signal from.
struct SignalMatch {
    std::string sender;      // bus name of the service; always part of the match
    std::string objectPath;  // empty: any path
    std::string interface;   // empty: any interface
};

// Where one signal was sent from, for a callback that serves several objects.
struct SignalOrigin {
    std::string path;
};

// What a listener logs for a signal whose arguments do not decode: the index of the first argument
// that did not, and the codec's errno. It runs for the first such signal in full and is then held
// to one count a second for that argument; the signal itself is dropped.
using Unreadable = std::function<void(size_t argument, int r)>;

// A typed signal made ready to subscribe: its match, its member and how its arguments reach the
// callback. Built with Korrin::Subscription; what OwnerSignals::Listen and the listeners take.
struct SignalSubscription {
    SignalMatch match;
    std::string member;
    // Decodes the arguments and hands them on; a negative result, with the argument that failed,
    // when they did not decode (the callback has then not run).
    std::function<int(sd_bus_message*, size_t& failed)> deliver;
    Unreadable unreadable;
    // False: a signal that does not decode is dropped without a line (Quietly).
    bool logged = true;
};

// `subscription`, whose signals that do not decode are dropped without a line: for a source whose
// malformed signals have nothing to tell.
inline SignalSubscription Quietly(SignalSubscription subscription) {
    subscription.logged = false;
    return subscription;
}

namespace listener_detail {

template <typename F, bool WithOrigin, typename Tuple, typename Indexes>
struct Takes;
template <typename F, typename Tuple, size_t... I>
struct Takes<F, false, Tuple, std::index_sequence<I...>>
    : std::is_invocable<F&, const std::tuple_element_t<I, Tuple>&...> {};
template <typename F, typename Tuple, size_t... I>
struct Takes<F, true, Tuple, std::index_sequence<I...>>
    : std::is_invocable<F&, const SignalOrigin&, const std::tuple_element_t<I, Tuple>&...> {};

constexpr size_t kNone = static_cast<size_t>(-1);

// How many of the signal's leading arguments the callback takes; kNone when it takes none of the
// forms.
template <typename F, bool WithOrigin, typename Tuple, size_t Count>
constexpr size_t Taken() {
    if constexpr (Takes<F, WithOrigin, Tuple, std::make_index_sequence<Count>>::value)
        return Count;
    else if constexpr (Count == 0)
        return kNone;
    else
        return Taken<F, WithOrigin, Tuple, Count - 1>();
}

template <typename Tuple, size_t... I>
int ReadLeading([[maybe_unused]] sd_bus_message* m, [[maybe_unused]] Tuple& values,
                [[maybe_unused]] size_t& failed, std::index_sequence<I...>) {
    return ReadEach(m, failed, std::get<I>(values)...);
}

template <bool WithOrigin, typename F, typename... Args, size_t... I>
int Deliver(sd_bus_message* m, size_t& failed, F& callback, std::tuple<Args...>*,
            std::index_sequence<I...> taken) {
    std::tuple<std::tuple_element_t<I, std::tuple<Args...>>...> values;
    failed = kNone;
    int r = ReadLeading(m, values, failed, taken);
    if (r < 0) return r;
    if constexpr (WithOrigin) {
        const char* path = sd_bus_message_get_path(m);
        callback(SignalOrigin{path ? path : ""}, std::get<I>(values)...);
    } else {
        callback(std::get<I>(values)...);
    }
    return 0;
}

}  // namespace listener_detail

// A typed signal, ready for a listener (OwnerSignals::Listen, DbusListener::Listen). The callback takes the
// signal's arguments as const references, or only the leading ones it needs (the rest stay unread),
// optionally after a `const SignalOrigin&`. Without `unreadable`, a signal that does not
// decode is dropped with a line of the layer's own.
template <typename... Args, typename F>
SignalSubscription Subscription(const SignalMatch& match, const Signal<Args...>& signal, F callback,
                                Unreadable unreadable = nullptr) {
    using Tuple = std::tuple<Args...>;
    constexpr size_t plain = listener_detail::Taken<F, false, Tuple, sizeof...(Args)>();
    constexpr size_t located = listener_detail::Taken<F, true, Tuple, sizeof...(Args)>();
    static_assert(plain != listener_detail::kNone || located != listener_detail::kNone,
                  "a signal's callback takes its leading arguments, optionally after a SignalOrigin");
    constexpr bool withOrigin = plain == listener_detail::kNone;
    constexpr size_t count = withOrigin ? located : plain;
    auto deliver = [callback = std::move(callback)](sd_bus_message* m, size_t& failed) mutable {
        return listener_detail::Deliver<withOrigin>(m, failed, callback, static_cast<Tuple*>(nullptr),
                                                    std::make_index_sequence<count>());
    };
    return {match, signal.Name(), std::move(deliver), std::move(unreadable)};
}

}  // namespace Korrin
