#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Handles.h"
#include "base/LoopQueue.h"

// The keypad board's tool can take up to five runs of 2 s to answer, far too long to hold the
// loop that serves every other caller of the daemon. Every call that reads UibVersion (its Get,
// a GetAll of the running software object, a GetManagedObjects above it) is therefore held when
// it arrives, and the tool runs on a worker thread. With the tool's answer back on the loop, the
// held call is sent again to this connection itself and served by the object's own rows, whose
// UibVersion getter then takes the answer prepared for it (`Prepared`); that call's reply goes
// back to the caller as it stands. So every answer, error and log line stays what the rows make.
//
// A model without the custom keyboard answers "none" without the tool: nothing is held there.
// One run at a time: calls that arrive while the tool runs wait for the next run, so each read
// still asks the tool anew after it came in.
class UibVersionReads {
public:
    // `runningPath`: the object whose UibVersion is read; `interface`: its interface.
    UibVersionReads(sd_bus* bus, sd_event* loop, std::string runningPath, std::string interface);
    // Waits a short while for a run under way, then lets its worker go: the tool's five attempts
    // can take ten seconds, and a daemon asked to stop does not wait for them. The worker touches
    // nothing of this object afterwards (its answer goes through the queue, which drops it).
    ~UibVersionReads();
    UibVersionReads(const UibVersionReads&) = delete;
    UibVersionReads& operator=(const UibVersionReads&) = delete;

    // Installs the filter that holds the calls; a negative errno when sd-bus refuses it.
    int Start();

    // For the getter, on the loop thread: the tool's answer prepared for the call being served
    // (nullopt inside: all runs failed), or nullopt when that call was not held for one.
    std::optional<std::optional<std::string>> Prepared() const;

private:
    static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    bool ReadsUibVersion(sd_bus_message* m) const;
    void StartRun();
    // One answer of the tool, shared by every call its run serves (it may be up to the runner's
    // bound of captured output long).
    using Version = std::shared_ptr<const std::optional<std::string>>;

    void Finished(const Version& version);
    void Forward(base::Message call, const Version& version);

    struct Forwarded {
        base::Message caller;
        base::Slot slot;
        Version version;
    };

    sd_bus* bus_;
    std::string runningPath_;
    std::string interface_;
    base::LoopQueue queue_;
    base::Slot filter_;
    std::vector<base::Message> waiting_;  // for the next run
    std::vector<base::Message> served_;   // by the run under way
    // Told by the worker when it has handed its answer over.
    struct Run {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };

    std::thread worker_;
    std::shared_ptr<Run> run_;
    bool running_ = false;
    std::map<uint64_t, Forwarded> forwarded_;  // by the cookie of the call sent to ourselves
};
