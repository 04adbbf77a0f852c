#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AdvertiserInterface.h"
#include "base/CommandRunner.h"

namespace Backend {

// Advertises through hcitool and hciconfig, each program followed on the loop (base::LoopCommand),
// so a Ping or a held call is answered while they run. Every program is run as an argument list,
// with no shell; its streams go to the log when systemCallDebug is set, else nowhere.
class HCIToolAdvertiser : public AdvertiserInterface {
public:
    explicit HCIToolAdvertiser(sd_event* loop);

    // Advertising parameters, "hciconfig hci0 leadv", advertising data, then the scan response
    // when one is set; stops at the first step that fails. The programs share one time bound.
    void Start(Done done) override;
    // "hciconfig hci0 noleadv"; the program's status. The caller waits for the controller to
    // settle before it uses the radio again.
    void Stop(Done done) override;
    void RefreshScanResponse() override;
    void SetSystemCallDebug(bool debug) override { systemCallDebug = debug; }
    bool GetSystemCallDebug() const override { return systemCallDebug; }

    // A program's end as a status: its exit code; 127 when it could not be started, 128 + N when
    // signal N ended it (also when it hung past its bound and was killed).
    static int StatusOf(const base::ExitStatus& status);

private:
    using Steps = std::vector<std::vector<std::string>>;
    struct StepRun;
    // Runs `steps` in order until one fails, all of them within one bound from now.
    void Run(Steps steps, Done done);
    void RunNext(const std::shared_ptr<StepRun>& run);

    sd_event* loop;
    bool systemCallDebug = false;
    std::unique_ptr<base::LoopCommand> running;
};

}  // namespace Backend
