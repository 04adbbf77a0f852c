#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"
#include "testing/WireValue.h"

namespace testbench {

// One call a mock recorded: the member name and its arguments as they arrived.
struct MockCall {
    std::string method;
    std::vector<WireValue> args;
};

enum class MockBus { User, System };

// What dbusmock serves: one of its own templates ("bluez5", "timedated", "systemd"), a template
// file of ours (a path, see BenchTemplate), or a bare mock (no template) with a name, a main
// object and an interface that the test fills with AddMethod.
struct DbusMockOptions {
    MockBus bus = MockBus::User;
    std::string busName;         // the name to wait for; for a template, the one it declares
    std::string templ;           // empty for a bare mock
    std::string parametersJson;  // the template's parameters, a JSON object
    std::string objectPath;      // bare mock only
    std::string interface;       // bare mock only
};

// A path of one of the bench's own templates, e.g. BenchTemplate("settings").
std::string BenchTemplate(const std::string& name);

// One of the bench's own templates (BenchTemplate(name)) with its parameters, on the bus and
// under the name the template declares; std::invalid_argument for a template it does not know.
DbusMockOptions BenchStandIn(const std::string& name, const std::string& parametersJson = "{}");

// BlueZ's stand-in (BenchStandIn("bluez"), org.bluez on the system bus) with its parameters.
DbusMockOptions BluezStandIn(const std::string& parametersJson = "{}");

// `/usr/bin/python3 -m dbusmock` on the private user or system bus of the test (its address
// variable must be set: a mock never lands on the machine's own bus). The constructor returns once
// the bus name has an owner, or throws with the mock's output. Stopped by pid at destruction.
class DbusMock {
public:
    explicit DbusMock(const DbusMockOptions& options);
    ~DbusMock();
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    const std::string& BusName() const { return options_.busName; }
    const std::string& Address() const { return address_; }
    pid_t Pid() const { return process_->Pid(); }
    // What the mock printed (dbusmock logs every call it gets).
    std::string Output() const;

    // The calls recorded by the object at `path` (dbusmock's GetCalls / GetMethodCalls / ClearCalls
    // on org.freedesktop.DBus.Mock). Property Get/Set/GetAll are not recorded by dbusmock.
    std::vector<MockCall> Calls(const std::string& path) const;
    std::vector<MockCall> MethodCalls(const std::string& path, const std::string& method) const;
    void ClearCalls(const std::string& path) const;

    // dbusmock's AddMethod on the object at `path`: `code` is Python run for each call (with
    // `args` and `self`; "ret = ..." gives the reply).
    void AddMethod(const std::string& path, const std::string& interface, const std::string& name,
                   const std::string& inSignature, const std::string& outSignature,
                   const std::string& code) const;

    // From now on every call to the mock's objects (property reads and writes included) is answered
    // `ms` milliseconds late, each on its own, without holding the mock (0: at once again): a
    // neighbour that is alive and slow. Its controls and Peer.Ping answer at once. `mainPath` is
    // the object that serves the mock's controls (testing/dbusmock/slow_answers.py).
    void AnswerLate(const std::string& mainPath, int ms) const;

    // A client connection to the mock's bus, for calls of the test's own.
    sd_bus* Bus() const { return bus_.get(); }

    void Stop();

private:
    std::vector<MockCall> ReadCalls(sd_bus_message* reply, bool withName, const std::string& name) const;

    DbusMockOptions options_;
    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> process_;
    base::Bus bus_;
};

}  // namespace testbench
