#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Handles.h"

namespace Korrin {

// sd-bus refuses a call whose arguments differ from the member's signature with InvalidArgs
// before any handler runs. Where a member's contract answers such a call in its own words, a guard
// answers it: an object callback at the object's path, which sd-bus runs before the vtable. Every
// other message, and every call with the member's own arguments, goes on to the vtable.
class ArgumentGuard {
public:
    struct Row {
        std::string member;
        std::string signature;  // the arguments the member takes
        // Answers a call of the member with other arguments: positive once it has its answer, 0 to
        // leave the call to sd-bus after all, a negative errno when the answer failed.
        std::function<int(sd_bus_message*)> answer;
    };

    // A row's result after it sent its reply: the send's error, or "answered".
    static int Answered(int sendResult) { return sendResult < 0 ? sendResult : 1; }

    ArgumentGuard() = default;
    ArgumentGuard(const ArgumentGuard&) = delete;
    ArgumentGuard& operator=(const ArgumentGuard&) = delete;

    // Installs the guard on `bus` for `interface` at `path`; 0 or a negative errno. Replaces an
    // earlier installation.
    int Install(sd_bus* bus, const std::string& path, const std::string& interface, std::vector<Row> rows);
    void Remove() { slot_.reset(); }

private:
    static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);

    std::string interface_;
    std::vector<Row> rows_;
    base::Slot slot_;
};

}  // namespace Korrin
