#pragma once

#include <string>
#include <vector>

#include "testing/DbusMock.h"

namespace hestortest {

// The method calls a stand-in's object got so far, as "Member(arg,...)", leaving out the
// controls a test sends it (SetAnswer, SetValues).
inline std::vector<std::string> CallTexts(testbench::DbusMock& mock, const std::string& path) {
    std::vector<std::string> calls;
    for (const testbench::MockCall& call : mock.Calls(path)) {
        if (call.method == "SetAnswer" || call.method == "SetValues") continue;
        std::string text = call.method + "(";
        for (size_t i = 0; i < call.args.size(); ++i) text += (i ? "," : "") + call.args[i].text;
        calls.push_back(text + ")");
    }
    return calls;
}

}  // namespace hestortest
