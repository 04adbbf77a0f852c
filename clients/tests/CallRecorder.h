#pragma once

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "clients/ClientFrame.h"

// A client's wrappers without a server: every row-based exchange of the process is written down
// instead of sent.
namespace clients_test {

// One exchange as a wrapper named it, with the call bound of its service (0: none of its own).
struct Recorded {
    std::string service;
    std::string path;
    std::string interface;
    std::string member;
    clients::Kind kind;
    uint64_t timeoutUsec = 0;

    bool operator==(const Recorded& other) const {
        return std::tie(service, path, interface, member, kind, timeoutUsec) ==
               std::tie(other.service, other.path, other.interface, other.member, other.kind,
                        other.timeoutUsec);
    }
};

inline const char* KindName(clients::Kind kind) {
    switch (kind) {
        case clients::Kind::Get:
            return "get";
        case clients::Kind::Set:
            return "set";
        case clients::Kind::Call:
            return "call";
        case clients::Kind::GetAll:
            return "getall";
    }
    return "?";
}

inline void PrintTo(const Recorded& r, std::ostream* out) {
    *out << KindName(r.kind) << " " << r.service << " " << r.path << " " << r.interface << " " << r.member;
    if (r.timeoutUsec != 0) *out << " within " << r.timeoutUsec << " us";
}

// While it lives, takes every exchange, records it and fails it with `result` and `error`.
class CallRecorder : public clients::CallObserver {
public:
    explicit CallRecorder(int result = -EHOSTUNREACH, std::string error = "recorded, not sent")
        : result_(result), error_(std::move(error)) {}

    int Exchange(const clients::Target& target, std::string& error) override {
        calls_.push_back(
            {target.service, target.path, target.interface, target.member, target.kind, target.timeoutUsec});
        error = error_;
        return result_;
    }

    const std::vector<Recorded>& Calls() const { return calls_; }
    void Clear() { calls_.clear(); }

private:
    int result_;
    std::string error_;
    std::vector<Recorded> calls_;
    clients::ScopedCallObserver scope_{*this};
};

}  // namespace clients_test
