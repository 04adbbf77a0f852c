#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/Handles.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "korrin/Calls.h"
#include "korrin/Codec.h"
#include "korrin/DbusListener.h"
#include "korrin/Declarations.h"
#include "korrin/SdbusUtils.h"

// The shape every client of another service of the unit shares. A client declares each member
// it uses once, as a row bound to its service (bus name, path, interface, member, C++ types and
// log texts), and every wrapper is a call of one of the functions below with its row:
//
//   inline constexpr clients::RemoteObject kCooling{kServiceName, cooling::kPath, cooling::kInterface};
//   inline constexpr auto FAN_SPEED = kCooling.Property(cooling::FanSpeed, "FAN_SPEED");
//   int H::GetFanSpeed(uint8_t& speed) { return clients::Get(FAN_SPEED, speed, __PRETTY_FUNCTION__); }
//
// Every exchange of a row goes through one place, on the bus of the row's object, which a test
// can hand to a CallObserver. A wrapper with lines of its own takes the exchange's Outcome (the
// step that failed) and logs from it:
//
//   const clients::Outcome outcome = clients::Exchange(SET_TIMEZONE, zone, false);
//   if (outcome.failed == clients::Step::Call) Log(LOG_ERR, "...: %s", outcome.error.c_str());
namespace clients {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// How long a call to another service may wait for its answer (Korrin::Call: a service that let one
// call run out of it is not called again until it answers). A row's own timeoutUsec replaces it
// only where that service's contract names another bound.
inline constexpr uint64_t kCallBoundUsec = Korrin::kCallBoundUsec;
constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";

// ---- log texts ---------------------------------------------------------------------------------

namespace detail {

// A row's text is a printf format that its step fills with fixed arguments; a format asking for
// others would read what was never passed. This check runs while the row is built, so for a
// constexpr row a text that does not fit its step stops the build. `accepted` lists, in order,
// the conversions the step passes: 'd' an int (also written %i), 's' a text. A text may use
// fewer, from the front.
constexpr const char* Checked(const char* format, const char* accepted) {
    size_t next = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        const char conversion = *p == 'i' ? 'd' : *p;
        if (accepted[next] == '\0' || conversion != accepted[next])
            throw std::invalid_argument("a log text asks for arguments its step does not pass");
        ++next;
    }
    return format;
}

template <char... Accepted>
struct LogText {
    static constexpr char kAccepted[] = {Accepted..., '\0'};
    const char* format = nullptr;

    constexpr LogText() = default;
    constexpr LogText(std::nullptr_t) {}
    template <size_t N>
    constexpr LogText(const char (&text)[N]) : format(Checked(text, kAccepted)) {}
};

}  // namespace detail

// A step of a row's builder: a copy of `row` with one field set.
template <typename Row, typename Field>
constexpr Row Changed(Row row, Field Row::*field, Field value) {
    row.*field = value;
    return row;
}

// A failure text that names the call first: its label (the caller given to CallFrom, else the
// member's name), then the step's result and the D-Bus error text. Made with Labelled.
using LabelledText = detail::LogText<'s', 'd', 's'>;

template <size_t N>
constexpr LabelledText Labelled(const char (&text)[N]) {
    return LabelledText(text);
}

// A failure text, logged at LOG_ERR with the step's result and the D-Bus error text (empty when
// no call has filled the error record): "... (r = %d)", "...: %d, %s"; or, made with Labelled,
// with the call's label before them: Labelled("%s:sd_bus_call_method call failed (r = %d)").
struct FailureText {
    const char* format = nullptr;
    bool labelled = false;

    constexpr FailureText() = default;
    constexpr FailureText(std::nullptr_t) {}
    template <size_t N>
    constexpr FailureText(const char (&text)[N]) : format(detail::LogText<'d', 's'>(text).format) {}
    constexpr FailureText(LabelledText text) : format(text.format), labelled(true) {}
};

// A progress text, logged at LOG_INFO with the method's name (or, for Entering, the call's
// label): "calling %s dbus method.".
using ProgressText = detail::LogText<'s'>;

// A property's failure text, logged at LOG_ERR with the caller, the row's constant and the D-Bus
// error text.
using PropertyFailureText = detail::LogText<'s', 's', 's'>;

// What a method row logs at each step of its call; null logs nothing.
struct MethodTexts {
    ProgressText entering;   // before anything else, with the call's label
    FailureText openFailed;  // the connection could not be opened
    FailureText callFailed;  // the request could not be built or sent, or the service refused it
    FailureText readFailed;  // the reply does not hold the row's reply types
    ProgressText calling;    // the connection is open, the call goes out
    ProgressText reading;    // the reply came, it is read
};

// ---- exchanges ---------------------------------------------------------------------------------

enum class Kind { Get, Set, Call, GetAll };

// One exchange with a service, as a row names it. `member` is empty for GetAll; `timeoutUsec` is
// the service's call bound (0: the frame's); `bus` the bus the service is on.
struct Target {
    const char* service;
    const char* path;
    const char* interface;
    const char* member;
    Kind kind;
    uint64_t timeoutUsec = 0;
    Korrin::BusKind bus = Korrin::BusKind::User;
};

// The steps of one exchange, in order: open a connection, make the request, append the
// arguments, call, read the reply.
enum class Step { Open, Request, Append, Call, Read, Done };

// What became of one exchange. `failed` is the step that failed (Done when none did) and
// `result` that step's result (the last step's when none failed: the read's for a member with a
// reply, else the call's). A failed read names the reply value it could not read in `output`
// (0 for the first). `error` is the D-Bus error text of a failed request, append or call (the
// errno's text where sd-bus named no error); a failed open has none. `observed`: a test's
// observer took the exchange, so nothing was written or sent.
struct Outcome {
    Step failed = Step::Done;
    int result = 0;
    size_t output = 0;
    std::string error;
    bool observed = false;

    bool Succeeded() const { return failed == Step::Done; }
    // The error text, or the errno's text where there is none.
    std::string Text() const;
};

// How far a call got, for a wrapper whose steps each log a line of their own, one after another:
// whether the request was written (the connection was open and the message made), with what
// result, and whether a reply was read. `writeFailed` is logged (with the write's result) the
// moment writing the arguments fails, before the row's call text; with `writeEndsCall` that line
// is the only one, as no call went out.
struct CallSteps {
    FailureText writeFailed;
    bool writeEndsCall = false;
    bool written = false;
    int writeResult = 0;
    bool read = false;
    int readResult = 0;
};

// ---- rows --------------------------------------------------------------------------------------

// What a method takes and answers, by C++ type: Method<In<uint32_t, uint32_t>, Out<bool>>. The
// lists of korrin's declarations, so a row made from a declared member has its types.
using Korrin::In;
using Korrin::Out;

// One property of a remote object, read or written as a T: the C++ type fixes the D-Bus type
// through Korrin's codec table (Property<int16_t> is "n"), so a wrapper cannot use it as another
// type. `constant` is the name its failure texts give it; null for accessors that log nothing.
// The failure texts are the frame's unless the row gives its own (GetFailed, SetFailed).
template <typename T>
struct Property {
    const char* service;
    const char* path;
    const char* interface;
    const char* name;
    const char* constant;
    uint64_t timeoutUsec = 0;
    Korrin::BusKind bus = Korrin::BusKind::User;
    PropertyFailureText getFailed = "%s: sdbus_utils::GetProperty %s failed %s";
    PropertyFailureText setFailed = "%s: sdbus_utils::SetProperty %s failed %s";

    using Value = T;
    static const char* Signature() { return Korrin::Codec<T>::Signature(); }

    constexpr Property GetFailed(PropertyFailureText text) const {
        return Changed(*this, &Property::getFailed, text);
    }
    constexpr Property SetFailed(PropertyFailureText text) const {
        return Changed(*this, &Property::setFailed, text);
    }
    constexpr Target Exchange(Kind kind) const {
        return {service, path, interface, name, kind, timeoutUsec, bus};
    }
};

template <typename Arguments = In<>, typename Reply = Out<>>
struct Method;

// One method of a remote object with its argument and reply types and its log texts. The texts
// are added one by one, each named by its step:
//   kPower.Method<In<int32_t>, Out<int32_t>>("GetPowerSufficientForAction")
//       .OpenFailed("...: sd_bus_open_user failed r = %d\n").CallFailed("... (r = %d)")
template <typename... A, typename... R>
struct Method<In<A...>, Out<R...>> {
    const char* service;
    const char* path;
    const char* interface;
    const char* member;
    uint64_t timeoutUsec = 0;
    Korrin::BusKind bus = Korrin::BusKind::User;
    MethodTexts texts{};

    static const char* Input() { return Korrin::SignatureOf<A...>(); }
    static const char* Output() { return Korrin::SignatureOf<R...>(); }

    constexpr Method Entering(ProgressText text) const { return With(&MethodTexts::entering, text); }
    constexpr Method OpenFailed(FailureText text) const { return With(&MethodTexts::openFailed, text); }
    constexpr Method CallFailed(FailureText text) const { return With(&MethodTexts::callFailed, text); }
    // One text for a failed open and a failed call alike.
    constexpr Method OpenOrCallFailed(FailureText text) const { return OpenFailed(text).CallFailed(text); }
    constexpr Method ReadFailed(FailureText text) const { return With(&MethodTexts::readFailed, text); }
    constexpr Method Calling(ProgressText text) const { return With(&MethodTexts::calling, text); }
    constexpr Method Reading(ProgressText text) const { return With(&MethodTexts::reading, text); }

    // The exchange of this row: the arguments, then the references that get the reply, written
    // only once the whole reply was read (on any failure they keep what they held). Logs nothing.
    Outcome Exchange(const A&... arguments, R&... reply) const;

    // The exchange with the row's texts logged (see clients::Call); `label` is what Entering and
    // labelled texts name, `steps` (may be null) learns how far the call got.
    int Invoke(CallSteps* steps, const char* label, const A&... arguments, R&... reply) const;

private:
    template <typename Text>
    constexpr Method With(Text MethodTexts::*step, Text text) const {
        return Changed(*this, &Method::texts, Changed(texts, step, text));
    }
};

// One object of a remote service, from which its rows are made, each bound to the service.
// `callTimeoutUsec` bounds every exchange of its rows (0: the frame's kCallBoundUsec): a service
// that does not answer within it counts as one that is not there. `bus` is the bus the service is
// on; every exchange of its rows opens a connection to that bus.
struct RemoteObject {
    const char* service;
    const char* path;
    const char* interface;
    uint64_t callTimeoutUsec = 0;
    Korrin::BusKind bus = Korrin::BusKind::User;

    template <typename T>
    constexpr ::clients::Property<T> Property(const char* name, const char* constant = nullptr) const {
        return {service, path, interface, name, constant, callTimeoutUsec, bus};
    }
    template <typename Arguments = In<>, typename Reply = Out<>>
    constexpr ::clients::Method<Arguments, Reply> Method(const char* member) const {
        return {service, path, interface, member, callTimeoutUsec, bus, {}};
    }

    // The rows of a member the service's contract declares (korrin/Declarations.h), with its
    // name and types.
    template <typename T, Korrin::Access Mode>
    constexpr ::clients::Property<T> Property(const Korrin::PropertyOf<T, Mode>& declared,
                                              const char* constant = nullptr) const {
        return Property<T>(declared.Name(), constant);
    }
    template <typename Arguments, typename Reply>
    constexpr ::clients::Method<Arguments, Reply> Method(
        const Korrin::MethodOf<Arguments, Reply>& declared) const {
        return Method<Arguments, Reply>(declared.Name());
    }
};

// ---- the test seam -----------------------------------------------------------------------------

// Stands in for the bus in a test: while a ScopedCallObserver holds it, every row-based exchange
// of the process goes to Exchange instead of the service, and nothing opens a connection for it.
// The result is the exchange's: a negative errno fails it, with `error` as the D-Bus error text,
// and the wrapper logs and answers as for a failure of the service. A non-negative result brings
// no value: a property read writes nothing and a method's reply reads as empty.
class CallObserver {
public:
    virtual ~CallObserver() = default;
    virtual int Exchange(const Target& target, std::string& error) = 0;
};

class ScopedCallObserver {
public:
    explicit ScopedCallObserver(CallObserver& observer);
    ~ScopedCallObserver();
    ScopedCallObserver(const ScopedCallObserver&) = delete;
    ScopedCallObserver& operator=(const ScopedCallObserver&) = delete;

private:
    CallObserver* previous_;
};

namespace detail {

// Logs a failure text of a step, with `label` first when the text is labelled.
void LogStepFailure(const FailureText& text, const char* label, int result, const char* error);
// Logs a progress text with `name`; nothing for a null text.
void LogProgress(const ProgressText& text, const char* name);

// A step the exchange runs on a message or a connection: a reference to a lambda, with no copy
// and no heap.
template <typename Argument>
class StepOn {
public:
    StepOn() = default;
    template <typename F>
    explicit StepOn(F& step)
        : context_(&step), run_([](void* c, Argument a) { return (*static_cast<F*>(c))(a); }) {}
    explicit operator bool() const { return run_ != nullptr; }
    int operator()(Argument a) const { return run_(context_, a); }

private:
    void* context_ = nullptr;
    int (*run_)(void*, Argument) = nullptr;
};
using MessageStep = StepOn<sd_bus_message*>;
using BusStep = StepOn<sd_bus*>;

// The one place every exchange of a row passes (get, set, call, get-all). A test's observer takes it first
// (`run` does not run; the observer's result and error text are the exchange's). Else `run` gets `given`, or
// with a null `given` a connection of its own to the target's bus with its bound, ended with the exchange.
// `opened` is false only when that connection could not be opened: the result is then the open's, with the
// errno's text in `error`.
int OnConnection(const Target& target, sd_bus* given, std::string& error, bool& opened, BusStep run);

// A method's exchange: the request with the arguments `append` writes, the bounded call, the
// reply read by `read` (none when the method has no reply). Everything is released on every
// path; nothing is logged.
Outcome Exchange(const Target& target, MessageStep append, MessageStep read);

// Logs what the row's texts say of `outcome`, in the order of the steps, and gives its result.
int Report(const MethodTexts& texts, const char* label, const char* member, bool replies,
           const Outcome& outcome, CallSteps* steps);

// sd_bus_get_property of a property on a connection of its own. `opened` says whether a
// connection was there; the result is the open's when it was not, else the get's (the reply
// stays empty when the get failed). `errorText`, when given, receives the error record's message
// (empty when no call filled it).
int GetPropertyReply(const Target& target, const char* signature, base::Message& reply, bool& opened,
                     std::string* errorText = nullptr);

// The type a value travels as: its own, or an enum's underlying type.
template <typename V, typename = void>
struct WireOf {
    using type = V;
};
template <typename V>
struct WireOf<V, std::enable_if_t<std::is_enum_v<V>>> {
    using type = std::underlying_type_t<V>;
};
template <typename V, typename T>
constexpr bool kCarries = std::is_same_v<typename WireOf<V>::type, T>;

inline void LogPropertyFailure(const PropertyFailureText& text, const char* caller, const char* constant,
                               const std::string& error) {
    if (constant && text.format) Log(LOG_ERR, text.format, caller, constant, base::Clipped(error).c_str());
}

}  // namespace detail

// ---- calls -------------------------------------------------------------------------------------

namespace detail {

// A property's value on `bus` (null: a connection of its own), written to `value` only once read.
template <typename T, typename V>
int GetValue(const Property<T>& row, sd_bus* bus, V& value, std::string& error) {
    static_assert(kCarries<V, T>, "a property is read as the type of its row");
    T wire{};
    bool got = false;
    bool opened = false;
    auto get = [&](sd_bus* on) {
        const int r =
            sdbus_utils::GetProperty(on, row.service, row.path, row.interface, row.name, wire, error);
        got = r >= 0;
        return r;
    };
    const int r = OnConnection(row.Exchange(Kind::Get), bus, error, opened, BusStep(get));
    if (got) value = static_cast<V>(std::move(wire));
    return r;
}

}  // namespace detail

// Reads one property with sdbus_utils on a connection of its own. A failure is logged at LOG_ERR
// with the row's get text, by default "<caller>: sdbus_utils::GetProperty <constant> failed
// <D-Bus error text>" (unless the row has no constant), and returned; `value` is written only on
// success. An enum whose underlying type is the row's is read as that type. The D-Bus error text
// of a failure is also handed to the caller in `error` (what the sdbus_utils call leaves there:
// it is not emptied on success).
template <typename T, typename V>
int Get(const Property<T>& row, V& value, const char* caller, std::string& error) {
    const int r = detail::GetValue(row, nullptr, value, error);
    if (r < 0) detail::LogPropertyFailure(row.getFailed, caller, row.constant, error);
    return r;
}

template <typename T, typename V>
int Get(const Property<T>& row, V& value, const char* caller) {
    std::string error;
    return Get(row, value, caller, error);
}

// As Get on a connection the caller holds (null: one of its own), logging nothing.
template <typename T, typename V>
int GetOn(sd_bus* bus, const Property<T>& row, V& value) {
    std::string error;
    return detail::GetValue(row, bus, value, error);
}

// As Get, with `fallback` standing in for a value that could not be read.
template <typename T, typename V>
int GetOr(const Property<T>& row, V& value, V fallback, const char* caller) {
    int r = Get(row, value, caller);
    if (r < 0) value = fallback;
    return r;
}

// Writes one property; failures are logged as for Get with the row's set text (by default
// "SetProperty" in place of "GetProperty") and their D-Bus error text handed out in `error`.
template <typename T, typename V>
int Set(const Property<T>& row, const V& value, const char* caller, std::string& error) {
    static_assert(detail::kCarries<V, T>, "a property is written as the type of its row");
    bool opened = false;
    auto set = [&](sd_bus* on) {
        return sdbus_utils::SetProperty(on, row.service, row.path, row.interface, row.name,
                                        static_cast<T>(value), error);
    };
    const int r = detail::OnConnection(row.Exchange(Kind::Set), nullptr, error, opened, detail::BusStep(set));
    if (r < 0) detail::LogPropertyFailure(row.setFailed, caller, row.constant, error);
    return r;
}

template <typename T, typename V>
int Set(const Property<T>& row, const V& value, const char* caller) {
    std::string error;
    return Set(row, value, caller, error);
}

// ---- entry lines with the arguments, the error before the result, steps -----------------------

namespace detail {

// The conversion that prints an argument of type A: a text as %s, a bool as the int %d.
template <typename A>
constexpr char ConversionOf() {
    if constexpr (std::is_same_v<A, std::string>)
        return 's';
    else if constexpr (std::is_same_v<A, bool> || std::is_same_v<A, int32_t>)
        return 'd';
    else if constexpr (std::is_same_v<A, uint32_t>)
        return 'u';
    else if constexpr (std::is_same_v<A, double>)
        return 'f';
    else
        static_assert(sizeof(A) == 0, "no conversion prints this type in an entry line");
}

// As Checked, for the conversions of the arguments' types; an 'l' before a conversion is allowed
// (%lf), "%%" is not (a text without conversions is logged as a plain text).
constexpr const char* CheckedArguments(const char* format, const char* accepted) {
    size_t next = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        while (*p == 'l') ++p;
        const char conversion = *p == 'i' ? 'd' : *p;
        if (accepted[next] == '\0' || conversion != accepted[next])
            throw std::invalid_argument("an entry line asks for other arguments than the call's");
        ++next;
    }
    return format;
}

template <typename A>
auto Printable(const A& argument) {
    if constexpr (std::is_same_v<A, std::string>)
        return argument.c_str();
    else if constexpr (std::is_same_v<A, bool>)
        return static_cast<int>(argument);
    else
        return argument;
}

}  // namespace detail

// An entry line whose wrapper names the call first (Labelled arguments): made with
// LabelledArguments("%s %s %lf") and turned into the row's ArgumentsText, which checks it.
struct LabelledArgumentsLiteral {
    const char* format;
};
template <size_t N>
constexpr LabelledArgumentsLiteral LabelledArguments(const char (&text)[N]) {
    return {text};
}

// A line a wrapper logs with the arguments of its call, in order: "... Period %u". A text that
// asks for other arguments than the types A stops the build (the rows are constexpr).
template <typename... A>
struct ArgumentsText {
    static constexpr char kAccepted[] = {detail::ConversionOf<A>()..., '\0'};
    static constexpr char kLabelledAccepted[] = {'s', detail::ConversionOf<A>()..., '\0'};
    const char* format = nullptr;
    bool labelled = false;

    constexpr ArgumentsText() = default;
    constexpr ArgumentsText(std::nullptr_t) {}
    template <size_t N>
    constexpr ArgumentsText(const char (&text)[N]) : format(detail::CheckedArguments(text, kAccepted)) {}
    constexpr ArgumentsText(LabelledArgumentsLiteral text)
        : format(detail::CheckedArguments(text.format, kLabelledAccepted)), labelled(true) {}
};

// Logs `text` with the call's arguments (after `label` when the text is labelled); nothing for
// a null text.
template <typename... A>
void LogArguments(int priority, const ArgumentsText<A...>& text, const char* label, const A&... arguments) {
    if (!text.format) return;
    if (text.labelled)
        Log(priority, text.format, label, detail::Printable(arguments)...);
    else if constexpr (sizeof...(A) == 0)
        Log(priority, "%s", text.format);
    else
        Log(priority, text.format, detail::Printable(arguments)...);
}

namespace detail {

// A failure text with printf's positional conversions for the D-Bus error text and the result,
// each once: "%2$s" and "%1$d".
constexpr const char* CheckedErrorFirst(const char* format) {
    bool error = false, result = false;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        const bool isError = p[1] == '2' && p[2] == '$' && p[3] == 's';
        const bool isResult = p[1] == '1' && p[2] == '$' && p[3] == 'd';
        if ((!isError && !isResult) || (isError && error) || (isResult && result))
            throw std::invalid_argument("an error-first text takes %2$s and %1$d, once each");
        (isError ? error : result) = true;
        p += 3;
    }
    if (!error || !result) throw std::invalid_argument("an error-first text takes %2$s and %1$d, once each");
    return format;
}

}  // namespace detail

// A failure text that gives the D-Bus error text before the step's result: a line read as
// "sd_bus_call_method Snapshot failed: <error> (r = <result>)" is written
// ErrorFirst("sd_bus_call_method Snapshot failed: %2$s (r = %1$d)"). The step passes the result
// and the error text in that order, and the positional conversions print them the other way.
template <size_t N>
constexpr FailureText ErrorFirst(const char (&text)[N]) {
    FailureText failure;
    failure.format = detail::CheckedErrorFirst(text);
    return failure;
}

// As CallFrom, on the same call path, telling `steps` how far the call got.
template <typename... A, typename... R, typename... Values>
int CallInSteps(CallSteps& steps, const char* caller, const Method<In<A...>, Out<R...>>& row,
                Values&&... values) {
    return row.Invoke(&steps, caller, std::forward<Values>(values)...);
}

// Every property of one object's interface (sdbus_utils::GetAllProperties) on `bus`, or with a
// null bus on a connection of its own with the object's call bound; nothing is logged.
int GetAll(const RemoteObject& object, sd_bus* bus, sdbus_utils::TypedPropertyMap& properties);

// Calls a method row: the arguments in order, then references that receive the reply values in
// order (written once the whole reply was read). Open, call and read log the row's texts; its Entering and
// labelled texts name the member. The result is the call's when the method has no reply, else
// the read's: negative when any step failed.
template <typename... A, typename... R, typename... Values>
int Call(const Method<In<A...>, Out<R...>>& row, Values&&... values) {
    return row.Invoke(nullptr, row.member, std::forward<Values>(values)...);
}

// As Call, with `caller` (a wrapper's __PRETTY_FUNCTION__, or its own label) named by the row's
// Entering and labelled texts.
template <typename... A, typename... R, typename... Values>
int CallFrom(const char* caller, const Method<In<A...>, Out<R...>>& row, Values&&... values) {
    return row.Invoke(nullptr, caller, std::forward<Values>(values)...);
}

// Reads a property whose value the wrapper reads step by step, with the row's type as the
// D-Bus type. `read(m, r)` gets the reply (null when the get failed: every step can then log
// its own failure) and the get's result, and returns the wrapper's; it does not run when no
// connection could be opened, and that result is returned. A reader that also takes a const
// char* gets the error record's message as well (empty when no call filled it). A failed get
// logs `getFailed` with its result and that message (a labelled text names the property first).
template <typename T, typename Reader>
int ReadProperty(const Property<T>& row, FailureText getFailed, Reader&& read) {
    base::Message reply;
    bool opened = false;
    std::string error;
    int r =
        detail::GetPropertyReply(row.Exchange(Kind::Get), Property<T>::Signature(), reply, opened, &error);
    if (!opened) return r;
    if (r < 0) detail::LogStepFailure(getFailed, row.name, r, error.c_str());
    if constexpr (std::is_invocable_v<Reader, sd_bus_message*, int, const char*>)
        return read(reply.get(), r, error.c_str());
    else
        return read(reply.get(), r);
}

// The exchange of a row without its texts, for a wrapper that logs its own lines from the
// outcome: the arguments in order, then the references that get the reply.
template <typename... A, typename... R, typename... Values>
Outcome Exchange(const Method<In<A...>, Out<R...>>& row, Values&&... values) {
    return row.Exchange(std::forward<Values>(values)...);
}

template <typename... A, typename... R>
Outcome Method<In<A...>, Out<R...>>::Exchange(const A&... arguments, R&... reply) const {
    std::tuple<R...> values{};
    size_t failedOutput = 0;
    auto append = [&](sd_bus_message* m) {
        if constexpr (sizeof...(A) > 0)
            return Korrin::AppendAll<A...>(m, arguments...);
        else
            return 0;
    };
    auto read = [&](sd_bus_message* m) {
        return std::apply([&](auto&... value) { return Korrin::ReadEach(m, failedOutput, value...); },
                          values);
    };
    detail::MessageStep reader;
    if constexpr (sizeof...(R) > 0) reader = detail::MessageStep(read);
    Outcome outcome = detail::Exchange({service, path, interface, member, Kind::Call, timeoutUsec, bus},
                                       detail::MessageStep(append), reader);
    if (outcome.failed == Step::Read) outcome.output = failedOutput;
    if constexpr (sizeof...(R) > 0)
        if (outcome.Succeeded()) std::tie(reply...) = std::move(values);
    return outcome;
}

template <typename... A, typename... R>
int Method<In<A...>, Out<R...>>::Invoke(CallSteps* steps, const char* label, const A&... arguments,
                                        R&... reply) const {
    detail::LogProgress(texts.entering, label);
    return detail::Report(texts, label, member, sizeof...(R) > 0, Exchange(arguments..., reply...), steps);
}

// ---- signals -----------------------------------------------------------------------------------

// One signal a client subscribes to one by one: the label its failure text names and the typed
// subscription (Korrin::DbusListener::Subscription).
struct SignalRow {
    const char* label;
    Korrin::SignalSubscription subscription;
};

// What a client logs when its listening fails. The texts are each client's own.
class ListenFailureLog {
public:
    virtual ~ListenFailureLog() = default;
    virtual void ConnectFailed(int result) const = 0;
    virtual void RegisterFailed(const char* label) const = 0;
    virtual void ListenerFailed(int result) const = 0;
};

// The per-signal listening of a client: connects the listener, then subscribes every row in order,
// combining the results with a bitwise OR. Every row is attempted, also after a failure; once the
// combination is negative every later row logs its own failure as well. A non-zero combination
// logs the listener failure, disconnects and is returned; a failed connect is logged and returned
// at once.
int ListenEach(Korrin::DbusListener& listener, const SignalRow* rows, size_t count,
               const ListenFailureLog& log);

}  // namespace clients
