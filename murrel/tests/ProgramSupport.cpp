#include "ProgramSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "testing/TypedValue.h"

namespace murreltest {

namespace {

int AppendArgument(sd_bus_message* m, char type, const std::string& text) {
    return testbench::TypedValue::FromText(type, text).Append(m);
}

std::string ErrorText(const sd_bus_error& error, int r) {
    return std::string("error ") + (error.name ? error.name : ("errno " + std::to_string(-r)).c_str());
}

}  // namespace

testbench::DaemonOptions MurrelOn(const testbench::SimBoard& board) {
    testbench::DaemonOptions options;
    options.binary = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";
    options.root = board.Root();
    return options;
}

std::string CallControl(sd_bus* bus, const std::string& member, const std::string& signature,
                        const std::vector<std::string>& arguments) {
    if (signature.size() != arguments.size()) throw std::invalid_argument("one argument per type");
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kRoot, kControl, member.c_str());
    for (size_t i = 0; r >= 0 && i < signature.size(); ++i)
        r = AppendArgument(call, signature[i], arguments[i]);
    if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
    const std::string text = r < 0 ? ErrorText(error, r) : testbench::FormatArguments(reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return text;
}

namespace {

std::string ErrorWithText(const sd_bus_error& error, int r) {
    return ErrorText(error, r) + ": " + (error.message ? error.message : "");
}

}  // namespace

std::string CallMember(sd_bus* bus, const std::string& path, const std::string& interface,
                       const std::string& member, const std::string& signature,
                       const std::vector<std::string>& arguments) {
    if (signature.size() != arguments.size()) throw std::invalid_argument("one argument per type");
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r =
        sd_bus_message_new_method_call(bus, &call, kService, path.c_str(), interface.c_str(), member.c_str());
    for (size_t i = 0; r >= 0 && i < signature.size(); ++i)
        r = AppendArgument(call, signature[i], arguments[i]);
    if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
    const std::string text = r < 0 ? ErrorWithText(error, r) : testbench::FormatArguments(reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return text;
}

std::string SetProperty(sd_bus* bus, const std::string& path, const std::string& interface,
                        const std::string& property, char type, const std::string& value) {
    sd_bus_message* call = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const char contents[] = {type, '\0'};
    int r = sd_bus_message_new_method_call(bus, &call, kService, path.c_str(),
                                           "org.freedesktop.DBus.Properties", "Set");
    if (r >= 0) r = sd_bus_message_append(call, "ss", interface.c_str(), property.c_str());
    if (r >= 0) r = sd_bus_message_open_container(call, 'v', contents);
    if (r >= 0) r = AppendArgument(call, type, value);
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r >= 0) r = sd_bus_call(bus, call, 0, &error, nullptr);
    const std::string text = r < 0 ? ErrorWithText(error, r) : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return text;
}

std::string GetControlProperty(sd_bus* bus, const std::string& property) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus, kService, kRoot, "org.freedesktop.DBus.Properties", "Get", &error, &reply,
                               "ss", kControl, property.c_str());
    const std::string text = r < 0 ? ErrorText(error, r) : testbench::FormatArguments(reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return text;
}

bool HoldsOpen(pid_t pid, const std::string& path) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        char target[PATH_MAX];
        const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
    }
    closedir(dir);
    return found;
}

std::unique_ptr<testbench::SignalRecorder> ServiceSignals() {
    return std::make_unique<testbench::SignalRecorder>(kService, [](const testbench::RecordedSignal& s) {
        return s.path == kRoot && s.interface != "org.freedesktop.DBus.ObjectManager";
    });
}

}  // namespace murreltest
