#include "ReelLoopBus.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace reeltest {

namespace {

constexpr const char* kRootPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kReelInterface = "com.velmora.common.Vuzaze1.reel";

void Check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(r));
}

std::string ChangedNames(sd_bus_message* m) {
    std::string names;
    Check(sd_bus_message_skip(m, "s"), "skip interface");
    Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}"), "enter changes");
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        Check(sd_bus_message_read(m, "s", &name), "read name");
        Check(sd_bus_message_skip(m, "v"), "skip value");
        Check(sd_bus_message_exit_container(m), "exit entry");
        if (!names.empty()) names += ",";
        names += name;
    }
    return names;
}

}  // namespace

LoopBus::LoopBus() {
    Check(sd_event_new(&event_), "sd_event_new");
    Check(sd_bus_open_user(&server_), "open service connection");
    Check(sd_bus_add_object_manager(server_, nullptr, kRootPath), "add object manager");
    Check(sd_bus_attach_event(server_, event_, SD_EVENT_PRIORITY_NORMAL), "attach service connection");
    Check(sd_bus_open_user(&client_), "open client connection");
    Check(sd_bus_attach_event(client_, event_, SD_EVENT_PRIORITY_NORMAL), "attach client connection");
    const char* unique = nullptr;
    Check(sd_bus_get_unique_name(server_, &unique), "service name");
    serverName_ = unique;
    Check(
        sd_bus_match_signal(client_, &match_, serverName_.c_str(), nullptr, nullptr, nullptr, OnSignal, this),
        "signal match");
}

LoopBus::~LoopBus() {
    sd_bus_slot_unref(match_);
    sd_bus_flush_close_unref(client_);
    sd_bus_flush_close_unref(server_);
    sd_event_unref(event_);
}

int LoopBus::OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LoopBus*>(userdata);
    const std::string member = sd_bus_message_get_member(m);
    if (member == "PropertiesChanged") {
        self->signals_.push_back(member + " " + sd_bus_message_get_path(m) + " " + ChangedNames(m));
    } else if (member == "InterfacesAdded" || member == "InterfacesRemoved") {
        const char* path = nullptr;
        Check(sd_bus_message_read(m, "o", &path), "read object path");
        self->signals_.push_back(member + " " + path);
    } else {
        self->signals_.push_back(member + " " + sd_bus_message_get_path(m));
    }
    return 0;
}

bool LoopBus::RunUntil(const std::function<bool()>& done, testbench::Bound bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Check(sd_event_run(event_, 50000), "sd_event_run");
    }
    return true;
}

LoopBus::Reply LoopBus::Call(sd_bus_message* message) {
    struct Pending {
        bool done = false;
        Reply reply;
    } pending;
    auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* p = static_cast<Pending*>(userdata);
        p->done = true;
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            p->reply.error = std::string(e->name) + ": " + (e->message ? e->message : "");
        } else if (sd_bus_message_peek_type(m, nullptr, nullptr) > 0) {
            testbench::ReadWireValue(m, p->reply.value);
        }
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_async(client_, &slot, message, onReply, &pending, 0);
    sd_bus_message_unref(message);
    Check(r, "sd_bus_call_async");
    const bool answered = RunUntil([&pending] { return pending.done; });
    sd_bus_slot_unref(slot);
    if (!answered) throw std::runtime_error("the service never answered");
    return pending.reply;
}

LoopBus::Reply LoopBus::Get(const std::string& path, const std::string& name) {
    sd_bus_message* m = nullptr;
    Check(sd_bus_message_new_method_call(client_, &m, serverName_.c_str(), path.c_str(),
                                         "org.freedesktop.DBus.Properties", "Get"),
          "new Get");
    Check(sd_bus_message_append(m, "ss", kReelInterface, name.c_str()), "append Get");
    return Call(m);
}

std::string LoopBus::Set(const std::string& path, const std::string& name,
                         const testbench::TypedValue& value) {
    sd_bus_message* m = nullptr;
    Check(sd_bus_message_new_method_call(client_, &m, serverName_.c_str(), path.c_str(),
                                         "org.freedesktop.DBus.Properties", "Set"),
          "new Set");
    Check(sd_bus_message_append(m, "ss", kReelInterface, name.c_str()), "append Set");
    Check(value.AppendVariant(m), "append value");
    return Call(m).error;
}

std::vector<std::string> LoopBus::TakeSignals() {
    sd_bus_message* m = nullptr;
    Check(sd_bus_message_new_method_call(client_, &m, serverName_.c_str(), kRootPath,
                                         "org.freedesktop.DBus.Peer", "Ping"),
          "new Ping");
    Call(m);
    std::vector<std::string> taken;
    taken.swap(signals_);
    return taken;
}

size_t LoopBus::CountSignal(const std::string& signal) const {
    return static_cast<size_t>(std::count(signals_.begin(), signals_.end(), signal));
}

std::unique_ptr<testbench::PrivateBuses> ReelBench::buses_;
std::unique_ptr<testbench::SimBoard> ReelBench::board_;

void ReelBench::SetUpTestSuite() {
    buses_ = std::make_unique<testbench::PrivateBuses>();
    board_ = std::make_unique<testbench::SimBoard>();
    setenv("VELMORA_ROOT", board_->Root().c_str(), 1);
}

void ReelBench::TearDownTestSuite() {
    unsetenv("VELMORA_ROOT");
    board_.reset();
    buses_.reset();
}

void ReelBench::SetUp() {
    for (const auto& [name, text] : testbench::SimBoard::DefaultAttributes())
        board_->SetAttribute(name, text);
    board_->FailWrites("count", false);
    board_->ClearWrites();
}

}  // namespace reeltest
