/*
 * Runs one D-Bus exchange with a remote service, over a connection opened for it or one handed in,
 * and records where it stopped. A test can install a CallObserver through ScopedCallObserver;
 * OnConnection asks that observer first, and when it answers, no bus is opened and no request is
 * built. Exchange stores in an Outcome the step it was in when it stopped (Open, Request, Append,
 * Call, Read or Done). Report turns that Outcome into log lines and into the flags of CallSteps.
 * GetPropertyReply and GetAll read properties through the same OnConnection path, and ListenEach
 * connects a listener and registers a table of signal rows.
 */
#include "clients/ClientFrame.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "korrin/Calls.h"

namespace clients {

namespace {

// Set only by tests; a daemon never has one.
std::atomic<CallObserver*> observer{nullptr};

}  // namespace

// The replacement is swapped in and the observer it displaces is kept, so scopes can nest and the
// innermost one answers. Each destructor restores only the pointer it saw at construction, so
// scopes are meant to end in reverse order of creation.
ScopedCallObserver::ScopedCallObserver(CallObserver& replacement)
    : previous_(observer.exchange(&replacement)) {}

ScopedCallObserver::~ScopedCallObserver() {
    observer.store(previous_);
}

std::string Outcome::Text() const {
    // result holds a negative errno, so it is negated for strerror. An empty error means the other
    // side gave no text: a result of -ENOENT yields the system text for ENOENT.
    return error.empty() ? std::strerror(-result) : error;
}

namespace detail {

namespace {

// True when an observer took the exchange, with its result and error text.
bool Observed(const Target& target, int& result, std::string& error) {
    // With no observer the caller goes on to the real bus. Otherwise the observer's return value
    // stands as the result of the call, and it may fill error.
    CallObserver* current = observer.load();
    if (!current) return false;
    result = current->Exchange(target, error);
    return true;
}

// The connection of one exchange to its service's bus, opened for it and ended with it. With a
// call bound, every call on it gives up after the bound, and it is closed without a flush, which
// could wait past the bound; without one, what it queued is flushed first.
class Connection {
public:
    // Nothing is opened here: bus_ stays empty until Open succeeds, and get() returns null until
    // then.
    Connection(uint64_t timeoutUsec, Korrin::BusKind bus) : timeoutUsec_(timeoutUsec), kind_(bus) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // 0, or the negative errno of opening the connection, with its text in `error`.
    int Open(std::string& error);
    sd_bus* get() const { return bus_.get(); }

private:
    // Zero means no bound: no method-call timeout is set, and the destructor flushes.
    uint64_t timeoutUsec_;
    Korrin::BusKind kind_;
    base::RemoteBus bus_;
};

Connection::~Connection() {
    // A connection that never opened, or was reset after a failed Open, has nothing to flush.
    if (bus_ && timeoutUsec_ == 0) sd_bus_flush(bus_.get());
}

int Connection::Open(std::string& error) {
    int r = kind_ == Korrin::BusKind::System ? sd_bus_open_system(bus_.out()) : sd_bus_open_user(bus_.out());
    // Only a nonzero bound is applied. Failing to apply it counts as failing to open, so the bus
    // is dropped below.
    if (r >= 0 && timeoutUsec_ != 0) r = sd_bus_set_method_call_timeout(bus_.get(), timeoutUsec_);
    if (r < 0) {
        // The reset leaves get() null and gives the destructor nothing to flush.
        bus_.reset();
        error = std::strerror(-r);
    }
    return r;
}

}  // namespace

// A text with no format logs nothing. The labelled flag picks the argument order: either label,
// result, error or just result, error. The format string must match the order it selects.
void LogStepFailure(const FailureText& text, const char* label, int result, const char* error) {
    if (!text.format) return;
    // The error text is the other service's own, of any length.
    const std::string clipped = base::Clipped(error);
    if (text.labelled)
        Log(LOG_ERR, text.format, label, result, clipped.c_str());
    else
        Log(LOG_ERR, text.format, result, clipped.c_str());
}

void LogProgress(const ProgressText& text, const char* name) {
    if (text.format) Log(LOG_INFO, text.format, name);
}

// opened is set true up front, so an observed answer or a failure inside run still counts as
// opened; only a failed Open clears it. A non-null given bus is used as it is, and own then stays
// empty.
int OnConnection(const Target& target, sd_bus* given, std::string& error, bool& opened, BusStep run) {
    int r = 0;
    opened = true;
    if (Observed(target, r, error)) return r;
    // Declared at this scope so that the bus it may open lives until run returns.
    Connection own(target.timeoutUsec, target.bus);
    if (!given) {
        r = own.Open(error);
        if (r < 0) {
            opened = false;
            return r;
        }
        given = own.get();
    }
    return run(given);
}

// Before trying each step, outcome.failed is set to that step, so after a failure it names the
// step that failed. It becomes Done only after the call returns without error. For example, if
// append returns -EINVAL, the result is failed Append and result -EINVAL.
Outcome Exchange(const Target& target, MessageStep append, MessageStep read) {
    Outcome outcome;
    base::Message reply;
    // ran stays false when the observer answered, because the lambda is then never entered.
    bool ran = false;
    auto call = [&](sd_bus* bus) {
        ran = true;
        base::Message request;
        base::Error error;
        outcome.failed = Step::Request;
        int r = sd_bus_message_new_method_call(bus, request.out(), target.service, target.path,
                                               target.interface, target.member);
        if (r >= 0) {
            outcome.failed = Step::Append;
            r = append(request.get());
        }
        if (r >= 0) {
            outcome.failed = Step::Call;
            r = Korrin::Call(bus, request.get(), target.timeoutUsec, error.get(), reply.out());
        }
        if (r < 0) {
            // A request that cannot be built fails with the errno's text.
            outcome.error = error.Text(r);
            return r;
        }
        outcome.failed = Step::Done;
        return r;
    };
    std::string observedError;
    bool opened = false;
    // The result is the lambda's return value, the errno from Open, or the observer's result.
    outcome.result = OnConnection(target, nullptr, observedError, opened, BusStep(call));
    if (!opened) {
        outcome.failed = Step::Open;
        return outcome;
    }
    // An observed failure is reported as a Call failure carrying the observer's error text.
    if (!ran) {
        outcome.observed = true;
        if (outcome.result < 0) {
            outcome.failed = Step::Call;
            outcome.error = observedError;
            return outcome;
        }
    } else if (!outcome.Succeeded()) {
        return outcome;
    }
    if (!read) return outcome;
    // An observed call brings no reply, which reads as empty.
    outcome.result = reply ? read(reply.get()) : -ENXIO;
    if (outcome.result < 0) outcome.failed = Step::Read;
    return outcome;
}

// outcome.result is returned unchanged; only the logging and steps depend on where the exchange
// stopped. For example, with replies set and failed Call, written is true, writeResult is 0 and
// read is false.
int Report(const MethodTexts& texts, const char* label, const char* member, bool replies,
           const Outcome& outcome, CallSteps* steps) {
    const Step failed = outcome.failed;
    const int r = outcome.result;
    if (steps) {
        steps->written = !outcome.observed && failed != Step::Open && failed != Step::Request;
        steps->writeResult = failed == Step::Append ? r : 0;
        steps->read = replies && !outcome.observed && (failed == Step::Read || failed == Step::Done);
        if (steps->read) steps->readResult = r;
    }
    // A failed open logs only openFailed, without the calling progress line.
    if (failed == Step::Open) {
        LogStepFailure(texts.openFailed, label, r, "");
        return r;
    }
    LogProgress(texts.calling, member);
    if (failed == Step::Request || failed == Step::Append || failed == Step::Call) {
        // An Append failure first logs writeFailed. When writeEndsCall is set it stops there;
        // otherwise callFailed follows.
        if (steps && failed == Step::Append) {
            LogStepFailure(steps->writeFailed, label, r, "");
            if (steps->writeEndsCall) return r;
        }
        LogStepFailure(texts.callFailed, label, r, outcome.error.c_str());
        return r;
    }
    if (!replies) return r;
    LogProgress(texts.reading, member);
    if (failed == Step::Read) LogStepFailure(texts.readFailed, label, r, "");
    return r;
}

// error is filled from the error record's message, or from Open or the observer. It reaches
// errorText only when opened, so a failed open leaves errorText as it was.
int GetPropertyReply(const Target& target, const char* signature, base::Message& reply, bool& opened,
                     std::string* errorText) {
    std::string error;
    auto get = [&](sd_bus* bus) {
        base::Error record;
        const int r = Korrin::GetPropertyReply(bus, target.service, target.path, target.interface,
                                               target.member, record.get(), reply.out(), signature);
        error = record.Message();
        return r;
    };
    const int r = OnConnection(target, nullptr, error, opened, BusStep(get));
    if (errorText && opened) *errorText = error;
    return r;
}

}  // namespace detail

// The target has an empty member and Kind::GetAll. A non-null bus is used in place of a new
// connection, and the error text and opened flag are discarded.
int GetAll(const RemoteObject& object, sd_bus* bus, sdbus_utils::TypedPropertyMap& properties) {
    std::string error;
    bool opened = false;
    auto getAll = [&](sd_bus* on) {
        return sdbus_utils::GetAllProperties(on, object.service, object.path, object.interface, properties);
    };
    return detail::OnConnection(
        {object.service, object.path, object.interface, "", Kind::GetAll, object.callTimeoutUsec, object.bus},
        bus, error, opened, detail::BusStep(getAll));
}

int ListenEach(Korrin::DbusListener& listener, const SignalRow* rows, size_t count,
               const ListenFailureLog& log) {
    // Rows are registered only after Connect succeeds; a failed Connect is logged and returned.
    int r = listener.Connect();
    if (r < 0) {
        log.ConnectFailed(r);
        return r;
    }
    for (size_t i = 0; i < count; ++i) {
        const SignalRow& row = rows[i];
        // Results are combined with bitwise OR, so r stays negative once any call has returned a
        // negative value, and registering continues through the remaining rows.
        r |= listener.Listen(row.subscription);
        if (r < 0) log.RegisterFailed(row.label);
    }
    // Only a result of exactly zero counts as success. Any other value is logged, the listener is
    // disconnected, and the value is returned.
    if (r == 0) return 0;
    log.ListenerFailed(r);
    listener.Disconnect();
    return r;
}

}  // namespace clients
