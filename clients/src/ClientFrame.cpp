#include "clients/ClientFrame.h"

namespace clients {

ShortCall::~ShortCall() {
    sd_bus_error_free(&error_);
    sd_bus_message_unref(reply_);
    sd_bus_message_unref(request_);
    sd_bus_flush_close_unref(bus_);
}

int ShortCall::Open() {
    return sd_bus_open_user(&bus_);
}

int ShortCall::NewRequest(const char* service, const Method& method) {
    return sd_bus_message_new_method_call(bus_, &request_, service, method.path, method.interface,
                                          method.member);
}

int ShortCall::Send() {
    return sd_bus_call(bus_, request_, 0, &error_, &reply_);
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

}  // namespace clients
