#pragma once

#include <utility>

// A client's named signal handler as the callback of its typed subscription.
namespace Korrin {

// `handler` of `self` as a callback of Korrin::Subscription or DbusListener::Listen: it takes the
// handler's own parameters, so the subscription decodes and hands it the signal's arguments that
// the handler names (optionally after a `const SignalOrigin&`). A parameter taken by value gets a
// copy of the decoded argument, for a handler that passes it on as a non-const reference. `self`
// outlives the subscription: a listener's own handlers, whose Disconnect drops it first.
template <typename C, typename R, typename... P>
auto MemberCallback(C* self, R (C::*handler)(P...)) {
    return [self, handler](P... arguments) { (self->*handler)(std::forward<P>(arguments)...); };
}

}  // namespace Korrin
