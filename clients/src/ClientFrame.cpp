#include "clients/ClientFrame.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "korrin/Calls.h"

namespace clients {

namespace {

// Set only by tests; a daemon never has one.
std::atomic<CallObserver*> observer{nullptr};

void LogProgress(const ProgressText& text, const char* name) {
    if (text.format) Log(LOG_INFO, text.format, name);
}

}  // namespace

ScopedCallObserver::ScopedCallObserver(CallObserver& replacement)
    : previous_(observer.exchange(&replacement)) {}

ScopedCallObserver::~ScopedCallObserver() {
    observer.store(previous_);
}

namespace detail {

bool Observed(const Target& target, int& result, std::string& error) {
    CallObserver* current = observer.load();
    if (!current) return false;
    result = current->Exchange(target, error);
    return true;
}

Connection::~Connection() {
    if (bus_ && timeoutUsec_ == 0) sd_bus_flush(bus_.get());
}

int Connection::Open(std::string* error) {
    int r = sd_bus_open_user(bus_.out());
    if (r >= 0 && timeoutUsec_ != 0) r = sd_bus_set_method_call_timeout(bus_.get(), timeoutUsec_);
    if (r < 0) {
        bus_.reset();
        if (error) *error = std::strerror(-r);
    }
    return r;
}

void LogStepFailure(const FailureText& text, const char* label, int result, const char* error) {
    if (!text.format) return;
    if (text.labelled)
        Log(LOG_ERR, text.format, label, result, error);
    else
        Log(LOG_ERR, text.format, result, error);
}

int CallMethod(const Target& target, const MethodTexts& texts, const char* label, MessageStep append,
               MessageStep read) {
    // Released in reverse: the error record first, the connection last.
    Connection bus(target.timeoutUsec);
    base::Message request;
    base::Message reply;
    base::Error error;
    std::string observedError;
    int r = 0;
    LogProgress(texts.entering, label);
    const bool observed = Observed(target, r, observedError);
    if (!observed) {
        r = bus.Open();
        if (r < 0) {
            LogStepFailure(texts.openFailed, label, r, error.Message());
            return r;
        }
    }
    LogProgress(texts.calling, target.member);
    if (!observed) {
        r = sd_bus_message_new_method_call(bus.get(), request.out(), target.service, target.path,
                                           target.interface, target.member);
        if (r >= 0) r = append(request.get());
        // A request that cannot be built fails as the call, with the errno's text.
        if (r < 0)
            sd_bus_error_set_errno(error.get(), r);
        else
            r = Korrin::Call(bus.get(), request.get(), target.timeoutUsec, error.get(), reply.out());
    }
    if (r < 0) {
        LogStepFailure(texts.callFailed, label, r, observed ? observedError.c_str() : error.Message());
        return r;
    }
    if (!read) return r;
    LogProgress(texts.reading, target.member);
    r = reply ? read(reply.get()) : -ENXIO;
    if (r < 0) LogStepFailure(texts.readFailed, label, r, "");
    return r;
}

int GetPropertyReply(const Target& target, const char* signature, base::Message& reply, bool& opened,
                     std::string* errorText) {
    Connection bus(target.timeoutUsec);
    base::Error error;
    std::string observedError;
    int r = 0;
    opened = true;
    if (Observed(target, r, observedError)) {
        if (errorText) *errorText = observedError;
        return r;
    }
    r = bus.Open();
    if (r < 0) {
        opened = false;
        return r;
    }
    r = Korrin::GetPropertyReply(bus.get(), target.service, target.path, target.interface, target.member,
                                 error.get(), reply.out(), signature);
    if (errorText) *errorText = error.Message();
    return r;
}

}  // namespace detail

int GetAll(const RemoteObject& object, sd_bus* bus, sdbus_utils::TypedPropertyMap& properties) {
    std::string error;
    int r = 0;
    if (detail::Observed(
            {object.service, object.path, object.interface, "", Kind::GetAll, object.callTimeoutUsec}, r,
            error))
        return r;
    detail::Connection own(object.callTimeoutUsec);
    if (!bus) {
        r = own.Open();
        if (r < 0) return r;
        bus = own.get();
    }
    return sdbus_utils::GetAllProperties(bus, object.service, object.path, object.interface, properties);
}

int ListenEach(Korrin::DbusListener& listener, const char* sender, const SignalRow* rows, size_t count,
               const ListenFailureLog& log) {
    int r = listener.Connect();
    if (r < 0) {
        log.ConnectFailed(r);
        return r;
    }
    for (size_t i = 0; i < count; ++i) {
        const SignalRow& row = rows[i];
        r |= listener.ListenSignal(sender, row.path, row.interface, row.member, row.callback, &listener);
        if (r < 0) log.RegisterFailed(row.label);
    }
    if (r == 0) return 0;
    log.ListenerFailed(r);
    listener.Disconnect();
    return r;
}

int ReadPropertiesChanged(sd_bus_message* message, const char* interface, const char* otherInterface,
                          std::string& objectPath, sdbus_utils::PropertyMap& properties, bool& matched) {
    matched = false;
    const char* path = sd_bus_message_get_path(message);
    objectPath = path ? path : "";
    const char* changed = nullptr;
    int r = Korrin::Expect(sd_bus_message_read(message, "s", &changed));
    if (r < 0) {
        Log(LOG_ERR, "Failed to read interface");
        return r;
    }
    if (std::strcmp(changed, interface) != 0 && std::strcmp(changed, otherInterface) != 0) return r;
    r = sdbus_utils::ParseProperties(message, properties);
    if (r < 0) {
        Log(LOG_ERR, "ParseProperties failed:%d", r);
        return r;
    }
    matched = true;
    return r;
}

}  // namespace clients
