// The sync client against the sync daemon's stand-in (testing/dbusmock/sync.py): what each call
// sends and gives back, what each step logs when it fails (a failed open of AddSyncs still names
// the three steps it skipped), and which signals reach the instance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "clients/SyncDaemonDbusHandler.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"
#include "testing/StandIn.h"

namespace {

using SyncD::SyncDaemonDbusHandler;
using H = SyncDaemonDbusHandler;
namespace c = SyncD::contract;

// The sync daemon's stand-in with its controls, on the stand-in bench.
class StandIn {
public:
    // Runs the "sync" template under the contract's service name and path. Each method below sends
    // one control with its arguments appended.
    StandIn() : bench_("sync", c::kServiceName, c::kPath) {}

    // `json` maps property names to [signature, value] pairs, as in {"HasActiveSyncs": ["b",
    // true]}.
    void SetValues(const std::string& json) {
        bench_.Control("SetValues",
                       [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", json.c_str()); });
    }
    // Sets the int32 code that `method` replies with from then on.
    void SetAnswer(const std::string& method, int32_t code) {
        bench_.Control("SetAnswer", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "si", method.c_str(), code);
        });
    }
    // Sets the status text that AddSyncs returns with its code, as the AddSyncs case reads it.
    void SetStatus(const std::string& status) {
        bench_.Control("SetStatus",
                       [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", status.c_str()); });
    }
    // dbusmock's EmitSignal: `variants` appends the arguments, each in a variant.
    void Emit(const std::string& interface, const std::string& member, const std::string& signature,
              const std::function<int(sd_bus_message*)>& variants) {
        // Appends the interface, member and signature strings, then an array of variants filled by
        // `variants`. Each step runs only if the one before succeeded. The first negative result
        // goes back to Control, which throws.
        bench_.Control("EmitSignal", [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "sss", interface.c_str(), member.c_str(), signature.c_str());
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
            if (r >= 0) r = variants(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
            return r;
        });
    }
    // Replaces the method on the service's path and interface. The cases use it to answer in a
    // signature the client does not expect.
    void Reply(const std::string& method, const std::string& in, const std::string& out,
               const std::string& code) {
        bench_.Reply(c::kPath, c::kInterface, method, in, out, code);
    }
    // The arguments of every call of `method`, each as "signature:text".
    std::vector<std::vector<std::string>> Calls(const std::string& method) {
        // Flattens each argument into one string, so the string "/mnt/usb" becomes "s:/mnt/usb"
        // and a list becomes "as:[...]".
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : bench_.Calls(c::kPath, method)) {
            std::vector<std::string> args;
            for (const testbench::WireValue& arg : call) args.push_back(arg.signature + ":" + arg.text);
            calls.push_back(args);
        }
        return calls;
    }
    // Forgets the calls recorded at the service's path, so a case sees only its own.
    void ClearCalls() { bench_.Mock().ClearCalls(c::kPath); }

private:
    testbench::StandIn bench_;
};

// The captured lines' texts, in the order they were logged.
std::vector<std::string> Texts(const base::LogCapture& capture) {
    std::vector<std::string> texts;
    for (const auto& line : capture.Lines()) texts.push_back(line.text);
    return texts;
}

// "ok" or "fail" by the sign of r, then the numeric code: r = 0 with code 4 gives "ok 4". The code
// is printed whether or not the call wrote it, so a kept starting value shows up as its number.
std::string Code(int r, SyncD::syncDaemonRtn_e code) {
    return (r < 0 ? "fail " : "ok ") + std::to_string(static_cast<int>(code));
}

// Codes 0, 3, 4 and 9 have their own texts; 10 and -1 fall outside the table and read "Unknown
// error code".
TEST(SyncReturnCodesTest, EachCodeHasItsTextAndOthersAreUnknown) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Succeeded"},
        {3, "Failed : Destination mounted read only"},
        {4, "Failed : Destination full"},
        {9, "Failed : Internal error"},
        {10, "Unknown error code"},
        {-1, "Unknown error code"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(SyncD::SyncDaemonDbusHandler::ReturnCodeToString(code), text) << code;
}

class SyncClientTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
};

TEST_F(SyncClientTest, EachCallSendsItsArgumentsAndHandsTheDaemonsAnswerBack) {
    struct Case {
        const char* name;
        std::function<void(StandIn&)> serve;
        std::function<std::string()> call;
        std::string expected;
        const char* member;  // the method whose call is recorded, or null for a property
        std::vector<std::string> sent;
        std::vector<std::string> logged;  // lines that must be there
    };
    const std::vector<Case> cases = {
        {"CancelSyncs with two names",
         [](StandIn& s) { s.SetAnswer(c::CancelSyncs.Name(), 4); },
         [] {
             // The code starts at a different value from the answer, so "ok 4" proves the reply
             // was written into it.
             SyncD::syncDaemonRtn_e code = SyncD::SYNC_INTERNAL_ERROR;
             int r = H::CancelSyncs({"/mnt/usb/job1", "/mnt/sd/job1"}, code);
             return Code(r, code);
         },
         "ok 4",
         c::CancelSyncs.Name(),
         {R"(as:["/mnt/usb/job1", "/mnt/sd/job1"])"},
         {"SyncDaemonDbusHandler::CancelSyncs: Received ReturnCode = Failed : Destination full"}},
        {"CancelSyncs with an empty list",
         [](StandIn& s) { s.SetAnswer(c::CancelSyncs.Name(), 0); },
         [] {
             SyncD::syncDaemonRtn_e code = SyncD::SYNC_INTERNAL_ERROR;
             // An empty list is still sent, as "as:[]", and the reply of 0 logs "Succeeded".
             int r = H::CancelSyncs({}, code);
             return Code(r, code);
         },
         "ok 0",
         c::CancelSyncs.Name(),
         {"as:[]"},
         {"SyncDaemonDbusHandler::CancelSyncs: Received ReturnCode = Succeeded"}},
        {"CancelAllDevices answered with a code outside the table",
         [](StandIn& s) { s.SetAnswer(c::CancelAllDevices.Name(), 10); },
         [] {
             // A reply of 10 has no text in the table, yet it is still handed back as the code:
             // "ok 10".
             SyncD::syncDaemonRtn_e code = SyncD::SYNC_SUCCEEDED;
             int r = H::CancelAllDevices(code);
             return Code(r, code);
         },
         "ok 10",
         c::CancelAllDevices.Name(),
         {},
         {}},
        {"AddSyncs",
         [](StandIn& s) {
             // Code 5 logs "Failed : Sync already exists", and the status comes back beside it.
             s.SetAnswer(c::AddSyncs.Name(), 5);
             s.SetStatus("already queued");
         },
         [] {
             SyncD::syncDaemonRtn_e code = SyncD::SYNC_SUCCEEDED;
             std::string status;
             // Sent as two strings and then a string array, in that order.
             int r = H::AddSyncs("/mnt/usb", "/mnt/sd", {"job1", "job2"}, code, status);
             return Code(r, code) + " " + status;
         },
         "ok 5 already queued",
         c::AddSyncs.Name(),
         {"s:/mnt/usb", "s:/mnt/sd", R"(as:["job1", "job2"])"},
         {"SyncDaemonDbusHandler::AddSyncs: Received ReturnCode = Failed : Sync already exists",
          "SyncDaemonDbusHandler::AddSyncs: Received syncStatus = already queued"}},
        {"HasActiveSyncs",
         [](StandIn& s) { s.SetValues(R"({"HasActiveSyncs": ["b", true]})"); },
         [] {
             // A property read records no method call, so this case's member is null.
             bool active = false;
             int r = H::HasActiveSyncs(active);
             return std::string(r < 0 ? "fail " : "ok ") + (active ? "true" : "false");
         },
         "ok true",
         nullptr,
         {},
         {}},
        {"GetSyncStatus",
         [](StandIn& s) { s.SetValues(R"({"SyncStatus": ["s", "copying"]})"); },
         [] {
             // The starting value "before" must be replaced by the served "copying".
             std::string status = "before";
             int r = H::GetSyncStatus(status);
             return (r < 0 ? "fail " : "ok ") + status;
         },
         "ok copying",
         nullptr,
         {},
         {"SyncDaemonDbusHandler::GetSyncStatus: Received syncStatus = copying"}},
    };
    StandIn standIn;
    for (const Case& k : cases) {
        // Tags every failure inside the loop with the case's name.
        SCOPED_TRACE(k.name);
        // Serving comes before ClearCalls, so the recorded calls start empty for the case's call.
        k.serve(standIn);
        standIn.ClearCalls();
        // Created after serving, so the capture holds only what the call logs.
        base::LogCapture capture;
        EXPECT_EQ(k.call(), k.expected);
        if (k.member) {
            // Exactly one call, carrying exactly the listed arguments.
            EXPECT_EQ(standIn.Calls(k.member), std::vector<std::vector<std::string>>{k.sent});
        }
        for (const std::string& line : k.logged) EXPECT_EQ(capture.Count(line), 1u) << line;
        // Even "Failed : ..." code texts must not be logged at error priority in these cases.
        for (const auto& line : capture.Lines()) EXPECT_NE(line.priority, LOG_ERR) << line.text;
    }
}

// Each case either serves a reply the client cannot read or has no daemon. The capture must hold
// exactly the listed lines, in order, each starting with its prefix.
TEST_F(SyncClientTest, UnreadableRepliesAndAMissingDaemonLeaveTheCallersValuesAndLogTheirStep) {
    struct Case {
        const char* name;
        std::function<void(StandIn&)> serve;  // null: the daemon is not there
        std::function<std::string()> call;
        std::string expected;
        std::vector<std::string> logged;  // every line, each as a prefix
        std::string told = "";            // what the first line tells after its prefix
    };
    // Starts the code at SYNC_DESTINATION_FULL (4), so "fail 4" shows the code was kept. The
    // second expected line shows the kept value's text is still logged after the failed read.
    auto cancel = [] {
        SyncD::syncDaemonRtn_e code = SyncD::SYNC_DESTINATION_FULL;
        int r = H::CancelSyncs({"job1"}, code);
        return Code(r, code);
    };
    // The empty list and the "kept" status check that a failed AddSyncs writes neither output.
    auto add = [] {
        SyncD::syncDaemonRtn_e code = SyncD::SYNC_DESTINATION_FULL;
        std::string status = "kept";
        int r = H::AddSyncs("/a", "/b", {}, code, status);
        return Code(r, code) + " " + status;
    };
    auto status = [] {
        std::string text = "kept";
        int r = H::GetSyncStatus(text);
        return std::string(r < 0 ? "fail " : "ok ") + text;
    };
    auto active = [] {
        bool value = true;
        int r = H::HasActiveSyncs(value);
        return std::string(r < 0 ? "fail " : "ok ") + (value ? "true" : "false");
    };
    const std::vector<Case> cases = {
        {"CancelSyncs answered with a text",
         [](StandIn& s) { s.Reply(c::CancelSyncs.Name(), "as", "s", "ret = '4'"); },
         cancel,
         "fail 4",
         {"SyncDaemonDbusHandler::CancelSyncs: sd_bus_message_read failed r = ",
          "SyncDaemonDbusHandler::CancelSyncs: Received ReturnCode = Failed : Destination full"}},
        {"AddSyncs answered without its status",
         [](StandIn& s) { s.Reply(c::AddSyncs.Name(), "ssas", "i", "ret = 1"); },
         add,
         "fail 4 kept",
         {"SyncDaemonDbusHandler::AddSyncs: sd_bus_message_read failed r = "}},
        {"HasActiveSyncs served as a text",
         [](StandIn& s) { s.SetValues(R"({"HasActiveSyncs": ["s", "yes"]})"); },
         active,
         "fail true",
         {"SyncDaemonDbusHandler::HasActiveSyncs: sd_bus_get_property failed"}},
        {"CancelSyncs without the daemon",
         nullptr,
         cancel,
         "fail 4",
         {"SyncDaemonDbusHandler::CancelSyncs: sd_bus_call_method failed r = "}},
        {"AddSyncs without the daemon",
         nullptr,
         add,
         "fail 4 kept",
         {"SyncDaemonDbusHandler::AddSyncs: sd_bus_call failed r = "}},
        {"HasActiveSyncs without the daemon",
         nullptr,
         active,
         "fail true",
         {"SyncDaemonDbusHandler::HasActiveSyncs: sd_bus_get_property failed"}},
        // The bus's own error text, not the errno's.
        {"GetSyncStatus without the daemon",
         nullptr,
         status,
         "fail kept",
         {"SyncDaemonDbusHandler::GetSyncStatus: sd_bus_get_property failed r = "},
         "message = The name com.velmora.common.SyncDaemon1 was not provided"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<StandIn> standIn;
        if (k.serve) {
            standIn = std::make_unique<StandIn>();
            k.serve(*standIn);
        }
        base::LogCapture capture;
        EXPECT_EQ(k.call(), k.expected);
        const std::vector<std::string> lines = Texts(capture);
        ASSERT_EQ(lines.size(), k.logged.size()) << ::testing::PrintToString(lines);
        // rfind(prefix, 0) == 0 means the line begins with the expected prefix.
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(k.logged[i], 0), 0u) << lines[i];
        // Checks the rest of the first line, which carries the bus's own error message.
        if (!k.told.empty()) {
            EXPECT_NE(lines[0].find(k.told), std::string::npos) << lines[0];
        }
    }
}

TEST_F(SyncClientTest, WithoutABusEachCallNamesTheStepsItCouldNotTake) {
    // Pointing the session bus at a path with nothing there makes each sd_bus_open_user fail. The
    // variable stays set for the rest of this test.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    struct Case {
        const char* name;
        std::function<int()> call;
        std::vector<std::string> logged;  // every line, each as a prefix
    };
    // Shared outputs with starting values, checked after the loop to show that no call wrote them.
    SyncD::syncDaemonRtn_e code = SyncD::SYNC_SUCCEEDED;
    std::string status;
    bool active = false;
    // AddSyncs logs its open and then each of the three steps it could not take, while CancelSyncs
    // logs only the open. An empty prefix matches any line, which is how CancelAllDevices' entry
    // line is accepted.
    const std::vector<Case> cases = {
        {"AddSyncs: the open and the three steps after it",
         [&] { return H::AddSyncs("/a", "/b", {"job"}, code, status); },
         {"SyncDaemonDbusHandler::AddSyncs: sd_bus_open_user failed r = ",
          "SyncDaemonDbusHandler::AddSyncs: sd_bus_message_new_method_call failed r = ",
          "SyncDaemonDbusHandler::AddSyncs: write to message failed r = ",
          "SyncDaemonDbusHandler::AddSyncs: sd_bus_call failed r = "}},
        {"CancelSyncs: the open alone",
         [&] { return H::CancelSyncs({"job"}, code); },
         {"SyncDaemonDbusHandler::CancelSyncs: sd_bus_open_user failed r = "}},
        {"CancelAllDevices: its entry, the open and the call",
         [&] { return H::CancelAllDevices(code); },
         {"",  // its entry line: the function's signature
          "SyncDaemonDbusHandler::CancelAllDevices: sd_bus_open_user failed r = ",
          "SyncDaemonDbusHandler::CancelAllDevices: sd_bus_call_method failed r = "}},
        {"HasActiveSyncs: the open",
         [&] { return H::HasActiveSyncs(active); },
         {"SyncDaemonDbusHandler::HasActiveSyncs: sd_bus_open_user failed r = "}},
        {"GetSyncStatus: the open",
         [&] { return H::GetSyncStatus(status); },
         {"SyncDaemonDbusHandler::GetSyncStatus: sd_bus_open_user failed r = "}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        base::LogCapture capture;
        // r is the negative result of the failed open.
        const int r = k.call();
        EXPECT_LT(r, 0);
        const std::vector<std::string> lines = Texts(capture);
        ASSERT_EQ(lines.size(), k.logged.size()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(k.logged[i], 0), 0u) << lines[i];
            // Every failure line carries the open's result; a step that never ran has no reason.
            if (lines[i].find("r = ") != std::string::npos) {
                // Each line that carries "r = " shows the same r the call returned, so the skipped
                // steps report the open's result.
                EXPECT_NE(lines[i].find("r = " + std::to_string(r)), std::string::npos) << lines[i];
            }
            const size_t reason = lines[i].find("reason = ");
            if (reason != std::string::npos) {
                // A "reason = " field, where present, must be empty.
                EXPECT_EQ(lines[i].substr(reason), "reason = ") << lines[i];
            }
        }
    }
    // The code and the flag still hold their starting values after every failure.
    EXPECT_EQ(code, SyncD::SYNC_SUCCEEDED);
    EXPECT_FALSE(active);

    base::LogCapture capture;
    // A client without an event loop fails to Listen and logs exactly one line.
    SyncDaemonDbusHandler client(nullptr);
    EXPECT_LT(client.Listen(), 0);
    EXPECT_EQ(Texts(capture), std::vector<std::string>{"SyncDaemonDbusHandler: Failed to connect to dbus"});
}

// One client listens for the whole table. Each case sends its signal and then a JobFileSynced
// "marker". Because signals arrive in order, once the marker arrives the case's own signal has
// been handled.
TEST_F(SyncClientTest, EachSignalOfTheDaemonReachesItsOwnSignalAndUnreadableOnesNone) {
    struct Case {
        const char* name;
        std::function<void(StandIn&)> send;
        std::vector<std::string> expected;
        const char* logged;  // null: nothing is logged
    };
    // Makes a sender of a signal on the service's interface that carries one string, wrapped in a
    // variant.
    auto text = [](const char* member, const char* value) {
        return [member, value](StandIn& s) {
            s.Emit(c::kInterface, member, "s",
                   [value](sd_bus_message* m) { return sd_bus_message_append(m, "v", "s", value); });
        };
    };
    const std::vector<Case> cases = {
        {"a destination synced",
         text(c::DestinationSynced.Name(), "/mnt/sd"),
         {"destination:/mnt/sd"},
         nullptr},
        {"a job file synced", text(c::JobFileSynced.Name(), "job1.xml"), {"jobfile:job1.xml"}, nullptr},
        {"a destination full", text(c::SyncDestinationFull.Name(), "/mnt/usb"), {"full:/mnt/usb"}, nullptr},
        {"properties of the service's interface",
         [](StandIn& s) {
             // The change on the service's interface gives one event naming both properties,
             // joined in the map's order.
             s.SetValues(R"({"HasActiveSyncs": ["b", true], "SyncStatus": ["s", "copying"]})");
         },
         {std::string("properties:") + c::kPath + ":HasActiveSyncs,SyncStatus"},
         nullptr},
        {"properties of another interface",
         [](StandIn& s) {
             // A PropertiesChanged naming org.example.Other must produce no event and log nothing.
             s.Emit("org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                    [](sd_bus_message* m) {
                        return sd_bus_message_append(m, "vvv", "s", "org.example.Other", "a{sv}", 1,
                                                     "HasActiveSyncs", "b", 1, "as", 0);
                    });
         },
         {},
         nullptr},
        {"a destination synced without its text",
         [](StandIn& s) {
             // DestinationSynced carrying an int instead of a string is dropped, and nothing is
             // logged.
             s.Emit(c::kInterface, c::DestinationSynced.Name(), "i",
                    [](sd_bus_message* m) { return sd_bus_message_append(m, "v", "i", 5); });
         },
         {},
         nullptr},
        {"properties without an interface name",
         [](StandIn& s) {
             // With no interface name to read, the client logs "Failed to read interface".
             s.Emit("org.freedesktop.DBus.Properties", "PropertiesChanged", "i",
                    [](sd_bus_message* m) { return sd_bus_message_append(m, "v", "i", 5); });
         },
         {},
         "Failed to read interface"},
        {"properties without their changes",
         [](StandIn& s) {
             // With an interface name but an int where the changes belong, the client logs
             // "ParseProperties failed:".
             s.Emit("org.freedesktop.DBus.Properties", "PropertiesChanged", "si", [](sd_bus_message* m) {
                 return sd_bus_message_append(m, "vv", "s", c::kInterface, "i", 5);
             });
         },
         {},
         "ParseProperties failed:"},
    };
    StandIn standIn;
    testbench::Loop loop;
    SyncDaemonDbusHandler client(loop.get());
    std::vector<std::string> events;
    // Connects a string signal so each emission adds "label:text" to events.
    auto record = [&events](sigc::signal<void, const std::string&>& signal, const std::string& label) {
        signal.connect([&events, label](const std::string& t) { events.push_back(label + ":" + t); });
    };
    record(client.DestinationSyncedSignal, "destination");
    record(client.JobFileSyncedSignal, "jobfile");
    record(client.SyncDestinationFullSignal, "full");
    // Property changes are recorded as "properties:<path>:<names>", with the names joined by
    // commas.
    client.PropertiesChangedSignal.connect([&events](const std::string& path, sdbus_utils::PropertyMap& map) {
        std::string names;
        for (const auto& entry : map) names += (names.empty() ? "" : ",") + entry.first;
        events.push_back("properties:" + path + ":" + names);
    });
    // Listen must succeed before any case sends a signal.
    ASSERT_EQ(client.Listen(), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        base::LogCapture capture;
        // Cleared per case, so the comparison covers only this case's events.
        events.clear();
        k.send(standIn);
        // A signal sent after the case's arrives after it.
        text(c::JobFileSynced.Name(), "marker")(standIn);
        // Stops once the last event is the marker; false means the loop's bound was reached first.
        ASSERT_TRUE(loop.RunUntil([&] { return !events.empty() && events.back() == "jobfile:marker"; }));
        // Drops the marker, leaving only what the case's own signal produced.
        events.pop_back();
        EXPECT_EQ(events, k.expected);
        if (k.logged) {
            EXPECT_EQ(capture.Count(k.logged), 1u) << ::testing::PrintToString(Texts(capture));
        } else {
            // A case with no expected log line must log nothing at all.
            EXPECT_TRUE(capture.Lines().empty()) << ::testing::PrintToString(Texts(capture));
        }
    }
}

}  // namespace
