#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/CommandRunner.h"
#include "korrin/HeldCalls.h"

// The keypad board's tool can take up to five runs of 2 s to answer, far too long to hold the
// loop that serves every other caller of the daemon. Every call that reads UibVersion (its Get,
// a GetAll of the running software object, a GetManagedObjects of the object manager above it) is
// therefore held when it arrives, and the tool's attempts run one after the other while the loop
// watches them (base::LoopCommand), so the loop serves everything else meanwhile. With the tool's answer
// back on the loop, the held call goes through the connection's dispatch again and is served by
// the object's own rows, whose UibVersion getter then takes the answer prepared for it
// (`Prepared`). So every answer, error and log line stays what the rows make.
//
// A model without the custom keyboard answers "none" without the tool: nothing is held there.
// One run at a time: calls that arrive while the tool runs wait for the next run, so each read
// still asks the tool anew after it came in. A held call whose bound runs out, and a call beyond
// the calls that can be held, get the answer of a tool that failed (logged on the daemon's
// throttle: a caller can send them at any rate).
class UibVersionReads {
public:
    // `runningPath`: the object whose UibVersion is read; `interface`: its interface;
    // `managerPath`: the object manager above it.
    UibVersionReads(sd_bus* bus, sd_event* loop, std::string runningPath, std::string interface,
                    std::string managerPath);
    // Ends an attempt of the tool still under way with its whole process group: the tool's five
    // attempts can take ten seconds, and a daemon asked to stop neither waits for them nor leaves
    // the tool running behind it.
    ~UibVersionReads();
    UibVersionReads(const UibVersionReads&) = delete;
    UibVersionReads& operator=(const UibVersionReads&) = delete;

    // Starts holding the reads; a negative errno when sd-bus refuses it.
    int Start();

    // For the getter, on the loop thread: the tool's answer prepared for the call being served
    // (nullopt inside: all runs failed), or nullopt when that call was not held for one.
    std::optional<std::optional<std::string>> Prepared() const;

private:
    // One answer of the tool, shared by every call its run serves (it may be up to the runner's
    // bound of captured output long).
    using Version = std::shared_ptr<const std::optional<std::string>>;

    bool ReadsUibVersion(sd_bus_message* m) const;
    bool Arrived(sd_bus_message* m);
    void StartRun();
    // Starts the next attempt of the tool; Finished once none is left or none can start.
    void Attempt();
    void Attempted(const base::CommandResult& result);
    void Finished(const Version& version);
    // Sends the call through the dispatch again, with `version` prepared for it.
    void Serve(sd_bus_message* m, const Version& version);

    sd_bus* bus_;
    sd_event* loop_;
    std::string runningPath_;
    std::string interface_;
    std::string managerPath_;
    Version failed_;
    Korrin::HeldCalls waiting_;  // for the next run; it watches the paths
    Korrin::HeldCalls served_;   // by the run under way
    // By the call sent through the dispatch again; taken by the getter.
    mutable std::map<sd_bus_message*, std::pair<base::Message, Version>> prepared_;
    std::unique_ptr<base::LoopCommand> tool_;  // the attempt under way
    int attempts_ = 0;                         // of the run under way
    bool running_ = false;
};
