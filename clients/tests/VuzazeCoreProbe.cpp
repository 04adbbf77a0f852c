// A program that uses of the board daemon's client what the Bluetooth and system daemons use:
// the instance with its signals, the versions, the power members and the remote bus. It is
// linked, never run, so that a test can see which members came with it.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "clients/VuzazeDaemonDbusHandler.h"

int main(int argc, char**) {
    using H = Vuzazed::VuzazeDaemonDbusHandler;
    if (argc < 100) return 0;
    H client(nullptr);
    client.PowerPropertiesChangedSignal.connect(
        [](sdbus_utils::TypedPropertyMap& m) { std::printf("%zu", m.size()); });
    int r = client.Listen();
    std::string text;
    r |= H::GetVuzazeSwVersion(text) | H::GetVuzazeHwVersion(text) | H::GetPicVersion(text);
    sdbus_utils::TypedPropertyMap properties;
    r |= H::GetAllPowerProperties(properties);
    bool flag = false;
    r |= H::GetPowerSufficientForAction(0, flag);
    bat_info_to_ui info{};
    r |= H::GetBatteryInfo(info);
    std::map<std::string, bool> states;
    r |= H::GetPowerStates(states) | H::SetRemote("", "") | H::SetLocal() | H::GetRemoteIP(text);
    base::RemoteBus bus;
    r |= H::OpenBus(bus.out());
    return r;
}
