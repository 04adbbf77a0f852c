/*
 * Gives the murrel program tests their bus clients and process probes: a daemon configuration that
 * points murrel at the simulated board, method calls and property reads and writes whose arguments
 * are given as text and whose result comes back as one string, and checks on the board's attribute
 * server through pgrep and /proc. Each call helper builds its message step by step, stops at the
 * first negative return, and turns either the formatted reply or the error into text, so tests
 * compare plain strings.
 */
#include "ProgramSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/Handles.h"
#include "testing/TypedValue.h"

namespace murreltest {

namespace {

// Parses the text as one value of the basic D-Bus type letter and appends it; the return is what
// Append gives, negative on failure.
int AppendArgument(sd_bus_message* m, char type, const std::string& text) {
    return testbench::TypedValue::FromText(type, text).Append(m);
}

// Uses the bus error's name when the call set one, else the negated return, so r == -2 with no
// name set gives "error errno 2".
std::string ErrorText(const base::Error& error, int r) {
    return std::string("error ") + (error.IsSet() ? error.Name() : ("errno " + std::to_string(-r)).c_str());
}

}  // namespace

testbench::DaemonOptions MurrelOn(const testbench::SimBoard& board) {
    testbench::DaemonOptions options;
    // VELMORA_BINARY_DIR is fixed when the tests are built, so this is the binary of the same
    // build tree.
    options.binary = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";
    options.root = board.Root();
    return options;
}

std::string CallControl(sd_bus* bus, const std::string& member, const std::string& signature,
                        const std::vector<std::string>& arguments) {
    // Checked before any message is built, so a count mismatch throws instead of returning error
    // text.
    if (signature.size() != arguments.size()) throw std::invalid_argument("one argument per type");
    base::Message call;
    base::Message reply;
    base::Error error;
    int r = sd_bus_message_new_method_call(bus, call.out(), kService, kRoot, kControl, member.c_str());
    // Each step runs only while r stays non-negative; the first failure skips the rest and its
    // code reaches ErrorText.
    for (size_t i = 0; r >= 0 && i < signature.size(); ++i)
        r = AppendArgument(call.get(), signature[i], arguments[i]);
    // A timeout of 0 makes sd-bus use its default method call timeout.
    if (r >= 0) r = sd_bus_call(bus, call.get(), 0, error.get(), reply.out());
    const std::string text = r < 0 ? ErrorText(error, r) : testbench::FormatArguments(reply.get());
    return text;
}

namespace {

// Adds the error's message after its name; CallMember and SetProperty report this longer form,
// CallControl and GetControlProperty the short one.
std::string ErrorWithText(const base::Error& error, int r) {
    return ErrorText(error, r) + ": " + error.Message();
}

}  // namespace

std::string CallMember(sd_bus* bus, const std::string& path, const std::string& interface,
                       const std::string& member, const std::string& signature,
                       const std::vector<std::string>& arguments) {
    if (signature.size() != arguments.size()) throw std::invalid_argument("one argument per type");
    base::Message call;
    base::Message reply;
    base::Error error;
    int r = sd_bus_message_new_method_call(bus, call.out(), kService, path.c_str(), interface.c_str(),
                                           member.c_str());
    for (size_t i = 0; r >= 0 && i < signature.size(); ++i)
        r = AppendArgument(call.get(), signature[i], arguments[i]);
    if (r >= 0) r = sd_bus_call(bus, call.get(), 0, error.get(), reply.out());
    const std::string text = r < 0 ? ErrorWithText(error, r) : testbench::FormatArguments(reply.get());
    return text;
}

std::string SetProperty(sd_bus* bus, const std::string& path, const std::string& interface,
                        const std::string& property, char type, const std::string& value) {
    base::Message call;
    base::Error error;
    // The variant's contents signature is the single type letter, NUL-terminated as sd-bus
    // expects.
    const char contents[] = {type, '\0'};
    int r = sd_bus_message_new_method_call(bus, call.out(), kService, path.c_str(),
                                           "org.freedesktop.DBus.Properties", "Set");
    // Properties.Set takes the interface and property names, then the value wrapped in a variant.
    if (r >= 0) r = sd_bus_message_append(call.get(), "ss", interface.c_str(), property.c_str());
    if (r >= 0) r = sd_bus_message_open_container(call.get(), 'v', contents);
    if (r >= 0) r = AppendArgument(call.get(), type, value);
    if (r >= 0) r = sd_bus_message_close_container(call.get());
    // No reply message is asked for; success alone yields the empty string.
    if (r >= 0) r = sd_bus_call(bus, call.get(), 0, error.get(), nullptr);
    const std::string text = r < 0 ? ErrorWithText(error, r) : "";
    return text;
}

std::string GetControlProperty(sd_bus* bus, const std::string& property) {
    base::Message reply;
    base::Error error;
    // The reply holds one variant, which FormatArguments turns into text.
    int r = sd_bus_call_method(bus, kService, kRoot, "org.freedesktop.DBus.Properties", "Get", error.get(),
                               reply.out(), "ss", kControl, property.c_str());
    const std::string text = r < 0 ? ErrorText(error, r) : testbench::FormatArguments(reply.get());
    return text;
}

pid_t AttributeServerOf(const testbench::SimBoard& board) {
    // Its command line ends with the mount point.
    const std::string command = "pgrep -n -f -- 'velmora-attrfs .* " + board.UnitPath("/sys/arm0") + "$'";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return -1;
    int pid = -1;
    // When nothing matches pgrep prints nothing, fscanf reads no number and the result stays -1.
    if (std::fscanf(out, "%d", &pid) != 1) pid = -1;
    pclose(out);
    return pid;
}

bool HoldsOpen(pid_t pid, const std::string& path) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    // A process that is gone, or whose fd directory cannot be read, counts as not holding the
    // path.
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        char target[PATH_MAX];
        // readlink writes no terminating NUL, so only its first n bytes are used; the entries .
        // and .. are not links, give a negative n and are passed over.
        const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
    }
    closedir(dir);
    return found;
}

std::unique_ptr<testbench::SignalRecorder> ServiceSignals() {
    return std::make_unique<testbench::SignalRecorder>(kService, [](const testbench::RecordedSignal& s) {
        // Only signals from the root path count, and among those none of the ObjectManager
        // interface.
        return s.path == kRoot && s.interface != "org.freedesktop.DBus.ObjectManager";
    });
}

}  // namespace murreltest
