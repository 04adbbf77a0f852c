#pragma once

#include <string>
#include <vector>

#include "clients/VideoDaemonDbusHandler.h"
#include "testing/DbusMock.h"
#include "testing/StandIn.h"
#include "testing/TypedValue.h"

// What the tests of the video client share: the video daemon's stand-in with its controls, and
// the client's signals written down; the loop and the descriptor count are the stand-in bench's.
namespace video_test {

// testing/dbusmock/video.py on the test's user bus.
class StandIn {
public:
    explicit StandIn(const std::string& parametersJson = "{}");

    // Stores {"Name": [signature, value], ...} as given and announces it in one PropertiesChanged.
    void SetValues(const std::string& valuesJson);
    // What a capture or playback method answers from now on.
    void SetAnswer(const std::string& method, int32_t answer);
    // Emits VideoGrew, DruvetGrew or AutoLogGrew with the path and the flag.
    void Grow(const std::string& member, const std::string& path, bool nearLimit);
    // Emits any signal from the object, with arguments of exactly the given types.
    void Emit(const std::string& interface, const std::string& member, const std::string& signature,
              const std::vector<testbench::TypedValue>& arguments);
    // Replaces a method's reply: `code` is Python ("ret = ...").
    void Reply(const std::string& method, const std::string& in, const std::string& out,
               const std::string& code);
    // The arguments of every call of `method`, each as "signature:text".
    std::vector<std::vector<std::string>> Calls(const std::string& method);
    void ClearCalls();

    testbench::DbusMock& Mock() { return bench_.Mock(); }

private:
    testbench::StandIn bench_;
};

using testbench::Loop;
using testbench::OpenDescriptors;

// Every signal of a client instance as it arrives: "recording:1", "druvet:2", "autolog:3",
// "playback:4", "video-grew:<path>,1", "druvet-grew:<path>,0", "autolog-grew:<path>,1".
class SignalLog {
public:
    explicit SignalLog(Videod::VideoDaemonDbusHandler& client);
    bool Has(const std::string& event) const;
    std::vector<std::string> events;
};

}  // namespace video_test
