#pragma once

#include <string>

// What the Bluetooth daemon makes sure of before its loop runs: that the kernel has the
// Bluetooth controller, restarting the units that bring it up when it has not.
namespace Utils {

// True when the units were restarted (hci<index> was missing at the first look), also when it
// never appeared after five attempts.
bool EnsureHci(int index);
// Up to five waits of a second for hci<index>; whether it exists then.
bool WaitForHci(int index);
// Whether /sys/class/bluetooth/hci<index> exists (under the root prefix).
bool HciExists(int index);
// LoadUnit, then Restart("replace") of the unit through the system bus's service manager; does
// not wait for the job. 0, or the failing step's result.
int RestartServiceUnit(const std::string& unit);

}  // namespace Utils
