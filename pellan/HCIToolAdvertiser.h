#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "AdvertiserInterface.h"

namespace Backend {

// Advertises through hcitool and hciconfig. Every program is run as an argument list, with no
// shell; both its streams are discarded unless systemCallDebug is set.
class HCIToolAdvertiser : public AdvertiserInterface {
public:
    // Advertising parameters, "hciconfig hci0 leadv", advertising data, then the scan response
    // when one is set; stops at the first step that fails. The programs share one time bound.
    int Start() override;
    // "hciconfig hci0 noleadv"; the program's status. The caller waits for the controller to
    // settle (AdvertiserInterface::kSettle) before it uses the radio again.
    int Stop() override;
    void RefreshScanResponse() override;
    void SetSystemCallDebug(bool debug) override { systemCallDebug = debug; }
    bool GetSystemCallDebug() const override { return systemCallDebug; }

    // The program's exit status; 127 when it could not be started, 128 + N when signal N ended
    // it (also when it hung past its bound and was killed).
    int RunCommand(const std::vector<std::string>& argv);
    // The same within `bound` (128 + SIGKILL at once when nothing of it is left).
    int RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds bound);

private:
    bool systemCallDebug = false;
};

}  // namespace Backend
