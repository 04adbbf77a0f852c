#pragma once

#include <systemd/sd-event.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/CommandRunner.h"
#include "base/ProgramMemory.h"

// networkctl's link list for the links' state signals, taken without holding the loop: networkctl
// runs on the loop's watch (LoopCommand), once for a burst of signals, and the step of each signal
// runs when the list is there, in the order the signals came, with a list asked for after the
// signal came. A networkctl that ran out its bound is not run again until it answers: meanwhile
// each signal's step runs at once with no links, as after a failed run.
class LinkWatch {
public:
    using Links = std::map<std::string, std::string>;
    using Step = std::function<void(const Links& links, const std::string& index, const std::string& state)>;

    // Signals waiting for a list; past them a signal is dropped (logged).
    static constexpr size_t kMaxWaiting = 256;

    LinkWatch(sd_event* loop, Step step);

    void OnLinkStateChanged(const std::string& index, const std::string& state);

private:
    using Signals = std::vector<std::pair<std::string, std::string>>;

    void StartList();
    void Listed(const base::CommandResult& result);
    void RunSteps(const Signals& signals, const Links& links);

    sd_event* loop_;
    Step step_;
    Signals asked_;    // the signals that the running list serves
    Signals waiting_;  // the signals that came while it runs: the next list serves them
    std::unique_ptr<base::LoopCommand> list_;
    base::ProgramMemory networkctl_;
};
