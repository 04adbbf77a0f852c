#pragma once

#include <functional>
#include <string>

#include "Sequencer.h"

// What the Bluetooth daemon makes sure of before its loop runs: that the kernel has the
// Bluetooth controller, restarting the units that bring it up when it has not.
namespace Utils {

// Up to five attempts, each restarting the units when hci<index> is missing and then waiting up
// to five times a second for it, as a sequence of `steps`: every wait is a timer, so the loop
// serves meanwhile. `done` gets true when the units were restarted (hci<index> was missing at the
// first look), also when it never appeared after five attempts.
void EnsureHci(Pellan::Sequencer& steps, int index, std::function<void(bool restarted)> done);
// Whether /sys/class/bluetooth/hci<index> exists (under the root prefix).
bool HciExists(int index);
// LoadUnit, then Restart("replace") of the unit through the system bus's service manager; does
// not wait for the job. 0, or the failing step's result.
int RestartServiceUnit(const std::string& unit);

}  // namespace Utils
