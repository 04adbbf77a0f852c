#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Handles.h"
#include "korrin/Codec.h"
#include "korrin/Declarations.h"
#include "korrin/Vtable.h"

// Served members as typed rows. A row names a member and the C++ function behind it; the D-Bus
// signature comes from the function's types through the codec table (korrin/Codec.h), so the
// table and the code cannot disagree about a type.
//
//   Korrin::ReadOnlyProperty<&Cooling::FanSpeed>("FanSpeed", kEmits)
//       over uint8_t FanSpeed() const
//   Korrin::Property<&Cooling::Mode, &Cooling::SetMode>("FanCtrlMode")
//       plus void SetMode(const std::string&)
//   Korrin::ReadOnlyProperty<&Power::Level, &kLevelFailure>("Level")
//       a failure answered with a text of its own (Korrin::Failure)
//   Korrin::CheckedProperty<&Unit::Serial, &Unit::MayWrite, &Unit::SetSerial, &kUnread>("Serial")
//       the write checked by int MayWrite(sd_bus_error*) before its value is read
//   Korrin::Method<&Control::SetLedState>("SetLedState")
//       over int SetLedState(sd_bus_error*, uint32_t, uint32_t)
//   Korrin::Method<&Control::SetLedState>(contract::SetLedState)
//       the member declared in the service's contract (korrin/Declarations.h): the function's
//       types must be the declared ones, or the build stops naming both
//   static inline const Korrin::Signal<int32_t> Fault{"FaultEvent"};
//       its row is Fault.Row(), an emission Emit(Fault, word)
//
// Getters: `T Get() const`, or `int Get(T& out)` / `int Get(T& out, sd_bus_error*)` when reading
// can fail (a negative result fails the call). Setters: `void Set(T)` (or const T&), or
// `int Set(T)` / `int Set(T, sd_bus_error*)` when the value can be refused. Methods: parameters by
// value or const reference are the call's arguments, non-const references its reply, in order; an
// optional first parameter sd_bus_error* names the error of a refusal; the result is void, or an
// int whose negative value fails the call (with the error, when one was set).
//
// Handlers reach the object through the registration's userdata: a class derived from
// Korrin::DbusObject or Korrin::DbusServer is found through that base, any other class is the
// userdata itself.
namespace Korrin {

// One member of an interface, as a vtable takes it.
struct Member {
    enum class Kind { Method, Property, WritableProperty, Signal };
    Kind kind;
    std::string name;
    std::string signature;  // a property's or signal's type; a method's arguments
    std::string result;     // a method's reply
    sd_bus_message_handler_t method = nullptr;
    sd_bus_property_get_t get = nullptr;
    sd_bus_property_set_t set = nullptr;
    uint64_t flags = 0;
};

// Adds the rows in order to an open table. 0, or the negative errno of the first row that cannot
// be added (a name twice for one kind of member is -EEXIST), which is logged.
int AddMembers(sdbus_utils::vtable::Vtable& table, const std::vector<Member>& rows);
// Opens, fills and closes `table`; the one way a served interface is built.
int BuildVtable(sdbus_utils::vtable::Vtable& table, const std::vector<Member>& rows, uint64_t startFlags = 0);

// Announces that the named properties changed (sd_bus_emit_properties_changed_strv).
int EmitPropertiesChanged(sd_bus* bus, const std::string& path, const std::string& interface,
                          const std::vector<std::string>& names);

// How a property row answers a failure that names no error of its own: a value that cannot be
// appended to the reply or read off the message, or a getter or setter that fails without setting
// `error`. `log` is logged at LOG_ERR as it stands, then `answer` is the call's error
// (SD_BUS_ERROR_FAILED); without an answer the caller gets the bare errno, and -1 (the members'
// usual failure result) "<member> failed" as SD_BUS_ERROR_FAILED. A failure whose error is named
// keeps it. Give the row the address of a constant: the texts must outlive the table.
//
//   constexpr auto kLevelFailure = Korrin::Failure::Answer("Failed to attach power level");
//   constexpr auto kModeUnread = Korrin::Failure::Logged("SetMode: value not read");
//   constexpr auto kBoth = Korrin::Failure::Answer("Dial unreadable").AndLogged("Dial: value not taken");
class Failure {
public:
    // The call is answered SD_BUS_ERROR_FAILED with `text`.
    static constexpr Failure Answer(const char* text) { return Failure(text, nullptr); }
    // `line` is logged; the caller gets the bare errno.
    static constexpr Failure Logged(const char* line) { return Failure(nullptr, line); }
    // The same answer, with `line` logged first.
    constexpr Failure AndLogged(const char* line) const { return Failure(answer, line); }

    const char* answer;
    const char* log;

private:
    constexpr Failure(const char* answerText, const char* logLine) : answer(answerText), log(logLine) {}
};

namespace members_detail {

// `r` when the failure is named or the row has no failure of its own, else the row's answer.
int AnswerFailure(const Failure* failure, sd_bus_error* error, int r);

template <typename T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename T>
constexpr bool kIsError = std::is_same_v<Plain<T>, sd_bus_error*>;
template <typename T>
constexpr bool kIsReply = std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;
template <typename T>
constexpr bool kIsArgument = !kIsError<T> && !kIsReply<T>;

template <typename Class, typename = void>
struct HolderOf {
    using type = Class;
};
template <typename Class>
struct HolderOf<Class, std::void_t<typename Class::MemberHolder>> {
    using type = typename Class::MemberHolder;
};

template <typename Class>
Class* Self(void* userdata) {
    return static_cast<Class*>(static_cast<typename HolderOf<Class>::type*>(userdata));
}

// A row over a function of an object the served one holds: `Held` points to the member that holds
// it (a smart or plain pointer); nullptr when the row's function is the served object's own.
template <auto Held>
struct HeldBy;
template <typename C, typename P, P C::*Held>
struct HeldBy<Held> {
    using Owner = C;
};

template <typename Class, auto Held>
Class* Target(void* userdata) {
    if constexpr (std::is_same_v<decltype(Held), std::nullptr_t>)
        return Self<Class>(userdata);
    else
        return &*(Self<typename HeldBy<Held>::Owner>(userdata)->*Held);
}

template <typename F>
struct Function;
template <typename C, typename R, typename... A>
struct Function<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Args = std::tuple<A...>;
    static constexpr size_t kArity = sizeof...(A);
};
template <typename C, typename R, typename... A>
struct Function<R (C::*)(A...) const> : Function<R (C::*)(A...)> {};

template <typename F, size_t I>
using Arg = std::tuple_element_t<I, typename Function<F>::Args>;

// A getter's value type: what it returns, or what its first parameter receives.
template <typename F, typename = void>
struct GetterType {
    using type = typename Function<F>::Result;
    static constexpr bool kFallible = false;
};
template <typename F>
struct GetterType<F, std::enable_if_t<(Function<F>::kArity > 0)>> {
    using type = Plain<Arg<F, 0>>;
    static constexpr bool kFallible = true;
};

template <auto Getter, auto Held>
int Get(void* userdata, sd_bus_message* reply, sd_bus_error* error) {
    using F = Function<decltype(Getter)>;
    using T = typename GetterType<decltype(Getter)>::type;
    auto* self = Target<typename F::Class, Held>(userdata);
    if constexpr (!GetterType<decltype(Getter)>::kFallible) {
        return Codec<T>::Append(reply, (self->*Getter)());
    } else {
        T value{};
        int r;
        if constexpr (F::kArity == 2)
            r = (self->*Getter)(value, error);
        else
            r = (self->*Getter)(value);
        if (r < 0) return r;
        return Codec<T>::Append(reply, value);
    }
}

template <auto Setter, auto Held>
int Set(void* userdata, sd_bus_message* message, sd_bus_error* error) {
    using F = Function<decltype(Setter)>;
    using T = Plain<Arg<decltype(Setter), 0>>;
    auto* self = Target<typename F::Class, Held>(userdata);
    T value{};
    int r = Codec<T>::Read(message, value);
    if (r < 0) return r;
    if constexpr (std::is_void_v<typename F::Result>) {
        (self->*Setter)(value);
        return 0;
    } else {
        if constexpr (F::kArity == 2)
            r = (self->*Setter)(value, error);
        else
            r = (self->*Setter)(value);
        return r < 0 ? r : 0;
    }
}

template <auto Getter, const Failure* OnFailure, auto Held = nullptr>
int GetProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                sd_bus_error* error) {
    const int r = Get<Getter, Held>(userdata, reply, error);
    return r < 0 ? AnswerFailure(OnFailure, error, r) : r;
}

// `Check` (none: nullptr) runs before the value is read; a negative result refuses the write.
template <auto Setter, const Failure* OnFailure, auto Check = nullptr, auto Held = nullptr>
int SetProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* message, void* userdata,
                sd_bus_error* error) {
    int r = 0;
    if constexpr (!std::is_same_v<decltype(Check), std::nullptr_t>)
        r = (Self<typename Function<decltype(Check)>::Class>(userdata)->*Check)(error);
    if (r >= 0) r = Set<Setter, Held>(userdata, message, error);
    return r < 0 ? AnswerFailure(OnFailure, error, r) : r;
}

template <typename A>
std::string ArgumentSignature() {
    if constexpr (kIsArgument<A>)
        return Codec<Plain<A>>::Signature();
    else
        return "";
}
template <typename A>
std::string ReplySignature() {
    if constexpr (kIsReply<A>)
        return Codec<Plain<A>>::Signature();
    else
        return "";
}

template <typename A, typename Stored>
int ReadArgument(sd_bus_message* m, Stored& value) {
    if constexpr (kIsArgument<A>)
        return Codec<Plain<A>>::Read(m, value);
    else
        return 1;
}
template <typename A, typename Stored>
int AppendReply(sd_bus_message* m, const Stored& value) {
    if constexpr (kIsReply<A>)
        return Codec<Plain<A>>::Append(m, value);
    else
        return 0;
}
template <typename A, typename Stored>
decltype(auto) Pass(Stored& value, sd_bus_error* error) {
    if constexpr (kIsError<A>)
        return error;
    else
        return (value);
}

template <typename A>
struct StoredOf {
    using type = Plain<A>;
};

template <auto Fn, auto Held, typename... A, size_t... I>
int Invoke(sd_bus_message* m, void* userdata, sd_bus_error* error, std::tuple<A...>*,
           std::index_sequence<I...>) {
    using F = Function<decltype(Fn)>;
    auto* self = Target<typename F::Class, Held>(userdata);
    std::tuple<typename StoredOf<A>::type...> values{};
    int r = 1;
    ((r = r < 0 ? r : ReadArgument<A>(m, std::get<I>(values))), ...);
    if (r < 0) return r;
    if constexpr (std::is_void_v<typename F::Result>) {
        (self->*Fn)(Pass<A>(std::get<I>(values), error)...);
    } else {
        r = (self->*Fn)(Pass<A>(std::get<I>(values), error)...);
        if (r < 0) return r;
    }
    base::Message reply;
    r = sd_bus_message_new_method_return(m, reply.out());
    ((r = r < 0 ? r : AppendReply<A>(reply.get(), std::get<I>(values))), ...);
    if (r < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

template <auto Fn, auto Held = nullptr>
int CallMethod(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    using F = Function<decltype(Fn)>;
    return Invoke<Fn, Held>(m, userdata, error, static_cast<typename F::Args*>(nullptr),
                            std::make_index_sequence<F::kArity>());
}

template <typename... A>
std::pair<std::string, std::string> MethodSignatures(std::tuple<A...>*) {
    return {(std::string() + ... + ArgumentSignature<A>()), (std::string() + ... + ReplySignature<A>())};
}

// What a function served as a method takes and answers, as the plain types of a declaration.
template <typename P>
using ArgumentList = std::conditional_t<kIsArgument<P>, std::tuple<Plain<P>>, std::tuple<>>;
template <typename P>
using ReplyList = std::conditional_t<kIsReply<P>, std::tuple<Plain<P>>, std::tuple<>>;
template <typename Args>
struct Served;
template <typename... P>
struct Served<std::tuple<P...>> {
    using Arguments = decltype(std::tuple_cat(std::declval<ArgumentList<P>>()...));
    using Reply = decltype(std::tuple_cat(std::declval<ReplyList<P>>()...));
};

// Each check stops the build with both lists in its instantiation: the declared, then the served.
template <typename Declared, typename Function>
constexpr void ArgumentsAsDeclared() {
    static_assert(std::is_same_v<Declared, Function>,
                  "the served function's arguments are not the declared ones");
}
template <typename Declared, typename Function>
constexpr void ReplyAsDeclared() {
    static_assert(std::is_same_v<Declared, Function>, "the served function's reply is not the declared one");
}
template <typename Declared, typename Getter>
constexpr void GetterAsDeclared() {
    static_assert(std::is_same_v<Declared, Getter>,
                  "the served getter's type is not the declared property's");
}
template <typename Declared, typename Setter>
constexpr void SetterAsDeclared() {
    static_assert(std::is_same_v<Declared, Setter>,
                  "the served setter's type is not the declared property's");
}

template <typename Tuple>
struct CarriedTuple;
template <typename... T>
struct CarriedTuple<std::tuple<T...>> {
    using type = Carried<T...>;
};

template <auto Fn, typename... A, typename... R>
constexpr void CheckMethod(const MethodOf<In<A...>, Out<R...>>&) {
    using S = Served<typename Function<decltype(Fn)>::Args>;
    ArgumentsAsDeclared<Carried<A...>, typename CarriedTuple<typename S::Arguments>::type>();
    ReplyAsDeclared<Carried<R...>, typename CarriedTuple<typename S::Reply>::type>();
}
template <auto Getter, typename T>
constexpr void CheckGetter() {
    GetterAsDeclared<Carried<T>, Carried<Plain<typename GetterType<decltype(Getter)>::type>>>();
}
template <auto Setter, typename T>
constexpr void CheckSetter() {
    SetterAsDeclared<Carried<T>, Carried<Plain<Arg<decltype(Setter), 0>>>>();
}

}  // namespace members_detail

// `OnFailure`: how a failed read is answered (see Failure); by default with the bare errno.
template <auto Getter, const Failure* OnFailure = nullptr, auto Held = nullptr>
Member ReadOnlyProperty(const char* name, uint64_t flags = 0) {
    using T = typename members_detail::GetterType<decltype(Getter)>::type;
    return {Member::Kind::Property,
            name,
            Codec<T>::Signature(),
            "",
            nullptr,
            members_detail::GetProperty<Getter, OnFailure, Held>,
            nullptr,
            flags};
}

// `OnSetFailure`, `OnGetFailure`: how a failed write and a failed read are answered (see Failure).
template <auto Getter, auto Setter, const Failure* OnSetFailure = nullptr,
          const Failure* OnGetFailure = nullptr, auto Held = nullptr>
Member Property(const char* name, uint64_t flags = 0) {
    using T = typename members_detail::GetterType<decltype(Getter)>::type;
    static_assert(std::is_same_v<T, members_detail::Plain<members_detail::Arg<decltype(Setter), 0>>>,
                  "a property's getter and setter take one type");
    return {Member::Kind::WritableProperty,
            name,
            Codec<T>::Signature(),
            "",
            nullptr,
            members_detail::GetProperty<Getter, OnGetFailure, Held>,
            members_detail::SetProperty<Setter, OnSetFailure, nullptr, Held>,
            flags};
}

// A writable property whose write is checked before its value is read: `int Check(sd_bus_error*)`
// refuses with a negative result (and its error), so a caller that may not write learns so whatever
// it sent. `OnSetFailure` answers an unreadable value and a failure without an error of its own.
template <auto Getter, auto Check, auto Setter, const Failure* OnSetFailure = nullptr>
Member CheckedProperty(const char* name, uint64_t flags = 0) {
    Member row = Property<Getter, Setter, OnSetFailure>(name, flags);
    row.set = members_detail::SetProperty<Setter, OnSetFailure, Check>;
    return row;
}

template <auto Fn, auto Held = nullptr>
Member Method(const char* name, uint64_t flags = 0) {
    using Args = typename members_detail::Function<decltype(Fn)>::Args;
    auto [in, out] = members_detail::MethodSignatures(static_cast<Args*>(nullptr));
    return {
        Member::Kind::Method, name, in, out, members_detail::CallMethod<Fn, Held>, nullptr, nullptr, flags};
}

// The rows of declared members (korrin/Declarations.h): the name is the declaration's, and the
// functions must have the declared types.
template <auto Getter, const Failure* OnFailure = nullptr, auto Held = nullptr, typename T, Access Mode>
Member ReadOnlyProperty(const PropertyOf<T, Mode>& declared, uint64_t flags = 0) {
    static_assert(Mode == Access::ReadOnly, "a property declared writable is served with its setter");
    members_detail::CheckGetter<Getter, T>();
    return ReadOnlyProperty<Getter, OnFailure, Held>(declared.Name(), flags);
}

template <auto Getter, auto Setter, const Failure* OnSetFailure = nullptr,
          const Failure* OnGetFailure = nullptr, auto Held = nullptr, typename T, Access Mode>
Member Property(const PropertyOf<T, Mode>& declared, uint64_t flags = 0) {
    static_assert(Mode == Access::ReadWrite, "a property declared read-only is served without a setter");
    members_detail::CheckGetter<Getter, T>();
    members_detail::CheckSetter<Setter, T>();
    return Property<Getter, Setter, OnSetFailure, OnGetFailure, Held>(declared.Name(), flags);
}

template <auto Getter, auto Check, auto Setter, const Failure* OnSetFailure = nullptr, typename T,
          Access Mode>
Member CheckedProperty(const PropertyOf<T, Mode>& declared, uint64_t flags = 0) {
    static_assert(Mode == Access::ReadWrite, "a property declared read-only is served without a setter");
    members_detail::CheckGetter<Getter, T>();
    members_detail::CheckSetter<Setter, T>();
    return CheckedProperty<Getter, Check, Setter, OnSetFailure>(declared.Name(), flags);
}

template <auto Fn, auto Held = nullptr, typename Arguments, typename Reply>
Member Method(const MethodOf<Arguments, Reply>& declared, uint64_t flags = 0) {
    members_detail::CheckMethod<Fn>(declared);
    return Method<Fn, Held>(declared.Name(), flags);
}

// The rows of members served by an object the served one holds in the member `Held` (a smart or
// plain pointer): the functions are the held object's, so the served class forwards nothing.
//
//   using Time = Korrin::Through<&Controller::timeManager_>;
//   Time::Method<&TimeManager::SetDst>(contract::SetDst),
//   Time::ReadOnlyProperty<&TimeManager::GetDst>(contract::Dst)
template <auto Held>
struct Through {
    template <auto Fn, typename Declared>
    static Member Method(const Declared& declared, uint64_t flags = 0) {
        return Korrin::Method<Fn, Held>(declared, flags);
    }
    template <auto Getter, const Failure* OnFailure = nullptr, typename Declared>
    static Member ReadOnlyProperty(const Declared& declared, uint64_t flags = 0) {
        return Korrin::ReadOnlyProperty<Getter, OnFailure, Held>(declared, flags);
    }
    template <auto Getter, auto Setter, const Failure* OnSetFailure = nullptr,
              const Failure* OnGetFailure = nullptr, typename Declared>
    static Member Property(const Declared& declared, uint64_t flags = 0) {
        return Korrin::Property<Getter, Setter, OnSetFailure, OnGetFailure, Held>(declared, flags);
    }
};

// A signal: declared once, with its types; the row and every emission take their signature from
// here.
template <typename... Args>
class Signal {
public:
    constexpr explicit Signal(const char* name) : name_(name) {}

    const char* Name() const { return name_; }
    const char* SignatureText() const { return SignatureOf<Args...>(); }
    Member Row(uint64_t flags = 0) const {
        return {Member::Kind::Signal, name_, SignatureOf<Args...>(), "", nullptr, nullptr, nullptr, flags};
    }
    // 0 or a negative errno (-ENOTCONN without a bus).
    int Emit(sd_bus* bus, const std::string& path, const std::string& interface, const Args&... args) const {
        if (!bus) return -ENOTCONN;
        base::Message message;
        int r = sd_bus_message_new_signal(bus, message.out(), path.c_str(), interface.c_str(), name_);
        if (r >= 0) r = AppendAll(message.get(), args...);
        if (r >= 0) r = sd_bus_send(bus, message.get(), nullptr);
        return r < 0 ? r : 0;
    }

private:
    const char* name_;
};

}  // namespace Korrin
