#pragma once

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "clients/ClientFrame.h"
#include "clients/ControllerDaemonDbusHandler.h"
#include "testing/StandIn.h"

// What the tests of the controller client share: every wrapper in one table, with what it sends
// and what it delivers.
namespace controller_test {

// Every reference a wrapper can write, preset to values no reply in the tests carries, so a
// wrapper that writes one on a failure is seen.
struct Outputs {
    int code = 77;
    std::string text = "kept text";
    std::string path = "kept path";
    std::string zone = "kept zone";
    Controllerd::LocalDateTime time{1999, 9, 9, 9, 9, 9, false};
    time_t seconds = 4242;
    bool flag = true;
    int number = 77;
    double rate = 9.25;
    std::vector<std::string> list{"kept"};

    bool operator==(const Outputs& o) const {
        return code == o.code && text == o.text && path == o.path && zone == o.zone && time == o.time &&
               seconds == o.seconds && flag == o.flag && number == o.number && rate == o.rate &&
               list == o.list;
    }
};

// One wrapper of the client.
struct Wrapper {
    const char* name;
    const char* member;  // of the contract
    clients::Kind kind;  // Call, Get or Set
    std::function<int(Outputs&)> call;
    // What a method sends, one text per type as CallControl takes it (a Set: the value's type and
    // text); a Get sends nothing.
    std::string signature;
    std::vector<std::string> arguments;
    // The outputs the wrapper wrote, as testbench::FormatArguments writes a reply (a Get: as a
    // testbench::WireValue's text); null for a wrapper that delivers nothing.
    std::function<std::string(const Outputs&)> delivered;
};

inline std::ostream& operator<<(std::ostream& os, const Wrapper& w) {
    return os << w.name;
}

const std::vector<Wrapper>& Wrappers();

using testbench::OpenDescriptors;

}  // namespace controller_test
