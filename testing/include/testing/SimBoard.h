#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/DeviceFifo.h"
#include "testing/TempDir.h"

namespace testbench {

// One write() a program made to a board attribute.
struct AttributeWrite {
    std::string attribute;
    std::string data;

    bool operator==(const AttributeWrite& o) const { return attribute == o.attribute && data == o.data; }
};

// The simulated Vuzuru board: a VELMORA_ROOT tree with
// - <root>/sys/arm0: the driver's attributes, served by the FUSE helper velmora-attrfs. A read
//   shows the text the test set; a write is logged (one entry per write() call) and changes
//   nothing a read shows, as with the real driver. Attributes cannot be created by a program.
// - <root>/sys/class/thermal/thermal_zone0/temp: the CPU temperature in millidegrees.
// - <root>/sys/class/backlight/panel0: the LCD backlight's attributes (bl_power), served like
//   those of /sys/arm0 (BacklightAttribute, BacklightWritesTo).
// - <root>/dev/arm-events: a FIFO the bench holds open and writes framed board messages into.
// - <root>/dev/arm-test: a FIFO the bench holds open; KeypadDevice().Drain() gives what was written.
// - <root>/dev/arm-sensors: a FIFO like /dev/arm-events (Sensors()); the fan ioctls fail on it
//   with ENOTTY.
// - <root>/dev/ttyARM0: the slave of a raw pty pair whose master the bench holds (Tty()).
// - <root>/dev/arm-program: the board's programming device, a velmora-attrfs node: every write()
//   is logged whole (ProgramWrites()) and nothing can be read back.
// - <root>/tmp and <root>/var/volatile: for the unit's own temporary files.
// /dev/arm-comms is left out: a plain file or a FIFO would hand a GPS query its own request back
// as the answer, so the query fails at its open instead.
class SimBoard {
public:
    // With an empty `root` the board lives in a temporary folder of its own, removed at the end;
    // otherwise in `root`, which is left in place (without the mount).
    explicit SimBoard(const std::string& root = "");
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    const std::string& Root() const { return root_; }
    // Where a unit path such as "/sys/arm0/count" lies in this tree.
    std::string UnitPath(const std::string& absolutePath) const { return root_ + absolutePath; }

    // What reads of the attribute show from now on; adds the attribute when it is new.
    void SetAttribute(const std::string& name, const std::string& text);
    std::string Attribute(const std::string& name) const;
    // The attribute disappears (opening it fails with ENOENT).
    void RemoveAttribute(const std::string& name);
    // While set, writes to the attribute fail with EIO.
    void FailWrites(const std::string& name, bool fail = true);

    // Every write since the start (or ClearWrites), in order.
    std::vector<AttributeWrite> Writes() const;
    // The data of the writes to one attribute, in order.
    std::vector<std::string> WritesTo(const std::string& name) const;
    void ClearWrites();

    void SetCpuTemperature(int millidegrees);

    // The backlight's attributes, as SetAttribute and WritesTo are for /sys/arm0.
    void SetBacklightAttribute(const std::string& name, const std::string& text);
    std::vector<std::string> BacklightWritesTo(const std::string& name) const;
    // The backlight device goes (its folder is empty).
    void RemoveBacklight();

    // Every write() to /dev/arm-program since the start, in order, each whole.
    std::vector<std::string> ProgramWrites() const;
    // The node disappears (opening it fails with ENOENT).
    void RemoveProgramDevice();
    // While set, writes to /dev/arm-program fail with EIO.
    void FailProgramWrites(bool fail = true);

    // The folder that holds one file per attribute with the text reads show; editing a file there
    // (by hand, in the simulator) is SetAttribute.
    std::string ShownFolder() const { return state_ / "shown"; }

    DeviceFifo& Events() { return *events_; }
    DeviceFifo& KeypadDevice() { return *keypad_; }
    DeviceFifo& Sensors() { return *sensors_; }
    DevicePty& Tty() { return *tty_; }

    // The attribute texts a board shows at power-up with a reel connected.
    static const std::vector<std::pair<std::string, std::string>>& DefaultAttributes();

private:
    std::string StatePath(const std::string& relative) const;

    // One velmora-attrfs process: the attributes of <state>/shown served at mountPoint.
    struct AttributeMount {
        std::string state;
        std::string mountPoint;
        std::string log;  // the helper's output
        std::unique_ptr<ChildProcess> process;
    };
    void Mount(AttributeMount& mount, const std::string& parentToCompare);
    static bool Mounted(const AttributeMount& mount, const std::string& parent);
    static void Unmount(AttributeMount& mount);
    static void SetShown(const std::string& state, const std::string& name, const std::string& text);
    static std::vector<AttributeWrite> WritesIn(const std::string& state);

    std::unique_ptr<TempDir> ownRoot_;
    std::string root_;
    TempDir state_;
    AttributeMount arm0_;
    AttributeMount backlight_;
    AttributeMount devices_;
    std::unique_ptr<DeviceFifo> events_;
    std::unique_ptr<DeviceFifo> keypad_;
    std::unique_ptr<DeviceFifo> sensors_;
    std::unique_ptr<DevicePty> tty_;
};

}  // namespace testbench
