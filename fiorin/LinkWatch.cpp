/*
 * Runs networkctl's link list on the event loop when link state signals arrive, and hands each
 * signal to the step along with the parsed links. A signal that arrives while no list is running
 * starts one. Signals that arrive while a list runs queue in waiting_, and one later run serves
 * all of them. While networkctl_ reports that the tool does not answer, signals skip the list and
 * their steps get empty links.
 */
#include "LinkWatch.h"

#include "NetworkUtils.h"
#include "base/FloodLog.h"
#include "base/Log.h"

LinkWatch::LinkWatch(sd_event* loop, Step step)
    : loop_(loop), step_(std::move(step)), networkctl_(loop, NetworkUtils::kListLinksCommand) {}

void LinkWatch::OnLinkStateChanged(const std::string& index, const std::string& state) {
    // networkctl_ keeps the outcome of earlier runs, so a tool that ran past its bound is not
    // started again for each signal.
    if (!networkctl_.Answering()) {
        FLOOD_LOG(LOG_ERR, "%s: networkctl does not answer", "ListLinks");
        RunSteps({{index, state}}, {});
        return;
    }
    if (list_ && list_->Running()) {
        if (waiting_.size() >= kMaxWaiting) {
            FLOOD_LOG(LOG_WARNING, "A link state change is dropped: %zu wait for networkctl",
                      waiting_.size());
            return;
        }
        waiting_.emplace_back(index, state);
        return;
    }
    // asked_ is empty here: Listed empties it, and a running list sends signals to waiting_
    // instead.
    asked_.emplace_back(index, state);
    StartList();
}

void LinkWatch::StartList() {
    base::RunOptions options;
    options.out = base::Output::Capture;
    // networkctl answers from systemd-networkd over D-Bus; a stuck networkd must not hold a step.
    options.timeout = base::kLoopToolBound;
    const int r = base::LoopCommand::Start(
        loop_, NetworkUtils::kListLinksCommand, options,
        [this](const base::CommandResult& result) { Listed(result); }, list_);
    // If the start fails, Listed runs at once with a Failed status, so these signals still get
    // their steps with no links.
    if (r < 0) {
        base::CommandResult failed;
        failed.status = base::ExitStatus{base::ExitStatus::Kind::Failed, r, false};
        Listed(failed);
    }
}

void LinkWatch::Listed(const base::CommandResult& result) {
    networkctl_.Note(result.status);
    // The moved-from vector is cleared so that asked_ is certainly empty before the steps run.
    const Signals served = std::move(asked_);
    asked_.clear();
    RunSteps(served, NetworkUtils::ParseLinks(NetworkUtils::ListOutput(result)));
    if (waiting_.empty()) return;
    // The queued signals become the next run's batch; waiting_ is cleared so it can fill again
    // while that run goes on.
    asked_ = std::move(waiting_);
    waiting_.clear();
    if (networkctl_.Answering()) {
        StartList();
        return;
    }
    const Signals unanswered = std::move(asked_);
    asked_.clear();
    FLOOD_LOG(LOG_ERR, "%s: networkctl does not answer", "ListLinks");
    RunSteps(unanswered, {});
}

void LinkWatch::RunSteps(const Signals& signals, const Links& links) {
    for (const auto& [index, state] : signals) step_(links, index, state);
}
