/*
 * Keeps one record per camera address that did not answer, all under one mutex. MayAsk lets a
 * request out, or lets one probe out once the pause has passed. Note clears the record on an
 * answer, or doubles the pause after a failed probe.
 */
#include "CameraAnswers.h"

#include <algorithm>

#include "base/Log.h"
#include "base/LogText.h"

CameraAnswers::CameraAnswers(Clock now) : now_(std::move(now)) {}

CameraAnswers& CameraAnswers::Shared() {
    static CameraAnswers answers;
    return answers;
}

bool CameraAnswers::MayAsk(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = silent_.find(address);
    if (it == silent_.end()) return true;
    Silence& silence = it->second;
    if (silence.probing || now_() < silence.nextProbe) return false;
    silence.probing = true;
    return true;
}

void CameraAnswers::Note(const std::string& address, bool answered) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = silent_.find(address);
    if (answered) {
        if (it == silent_.end()) return;
        silent_.erase(it);
        Log(LOG_INFO, "The camera at %s answers again", base::Clipped(address).c_str());
        return;
    }
    if (it == silent_.end()) {
        if (silent_.size() >= kMaxAddresses) return;
        // A first silence waits kFirstPause before its probe; once kMaxAddresses addresses are
        // recorded, a new silent one is not recorded and its requests keep going out.
        silent_[address] = {kFirstPause, now_() + kFirstPause, false};
        Log(LOG_WARNING, "The camera at %s does not answer; its requests fail at once until it does",
            base::Clipped(address).c_str());
        return;
    }
    Silence& silence = it->second;
    // A request that went out before the address was marked ends here too: only a probe counts.
    if (!silence.probing) return;
    silence.probing = false;
    // Failed probes give pauses of 2, 4, 8 and 16 s, then 30 s from then on, because 32 s is
    // capped at kLongestPause.
    silence.pause = std::min<std::chrono::steady_clock::duration>(silence.pause * 2, kLongestPause);
    silence.nextProbe = now_() + silence.pause;
}

bool CameraAnswers::Answering(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return silent_.count(address) == 0;
}
