/*
 * Builds a simulated board for tests: a root tree (a private temporary one when no root is given),
 * a state directory, three attribute filesystems each served by a child helper process, a linked
 * programming node, three FIFOs and a pty. Each mount has a state directory whose shown/, fail/
 * and staging/ subdirectories and writes.log the tests work on. SetShown places text under shown/
 * by a staged rename, flag files under fail/ mark attributes, and WritesIn parses writes.log back
 * into AttributeWrite records. The constructor fills the state before it mounts, and the
 * destructor closes the device objects before it unmounts.
 */
#include "testing/SimBoard.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testbench {

namespace {

// Rejects empty names, "." and "..", and anything holding '/', so a name always stays one entry
// inside shown/, fail/ or staging/.
void CheckName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("SimBoard: not an attribute name: '" + name + "'");
}

}  // namespace

// Built once on first call; the constructor writes every pair into arm0's shown/ directory, so
// each board starts from these texts.
const std::vector<std::pair<std::string, std::string>>& SimBoard::DefaultAttributes() {
    static const std::vector<std::pair<std::string, std::string>> attributes = {
        {"count",
         "reel_conn:1\nsonde:0\nATEX_mode:0\nbrightness:60\nodo:15234\ntd_ovl:1\ncnt_ovl:1\ntext_ovl:0\n"
         "rel:0\nvalue:1234\nvs1:12\nvs2:3\n"},
        {"state", "flt_video_recv:1 arm_mode:1 fault_word:0x00000200\n3\n"},
        {"power", "system:1 gps:1 camera:1 usbh:1 usbp:0 dec:1\r\n"},
        {"leds", "0:0\n1:0\n2:0\n3:0\n4:1\n"},
        {"keys", "Bitmap: 0x00000\r\n"},
        {"audio", ""},
        {"dls", "dl_loop_test:0\nus_streaming:0\nteststr:VUZURU DATALINK 0123456789\n"},
        {"mag_sensor", "0\n"},
        {"force_shtdn", "0\n"},
        {"vuzaze_sw_ver", "3.2.17\n"},
        {"vuzaze_hw_ver", "2.1\n"},
        {"keypad_pic_ver", "1.08\n"},
        {"keypad_config", "0\n"},
        {"right_battery",
         "power_source:1\nupdate_state:0\nupdate_direction:0\npelko:0\nsn:VB2318004211\nmanu_date:20230512\n"
         "capacity:6800\nchrg_dischrg_cycle:42\nbat_vs:3\nbat_hw:2\nbat_self_fw:17\nbat_itf_fw:5\nbat_chrg_"
         "fw:9\n"},
        {"left_battery",
         "power_source:1\nupdate_state:0\nupdate_direction:0\npelko:0\nsn:VB2318004388\nmanu_date:20230514\n"
         "capacity:6800\nchrg_dischrg_cycle:39\nbat_vs:3\nbat_hw:2\nbat_self_fw:17\nbat_itf_fw:5\nbat_chrg_"
         "fw:9\n"},
        {"lcd_rotation", "vertical:1\nhorizontal:1\n"},
        {"reel_type", "reel_type:12\n"},
        {"reel_count_type", "count_type:0\n"},
        {"reel_serial", "RS2209001734\n"},
        {"reel_bremstock_serial", "BS2209000512\n"},
        {"reel_ts_coeffs",
         "applied:1\napplied_name:factory\nfx^1_base:13254780\nfx^1_exp:10\nfx^2_base:-4210\nfx^2_exp:17\n"
         "fx^3_base:0\nfx^3_exp:0\nux^1_base:13254780\nux^1_exp:10\nux^2_base:-4210\nux^2_exp:17\n"
         "ux^3_base:0\nux^3_exp:0\n"},
    };
    return attributes;
}

SimBoard::SimBoard(const std::string& root) : state_("velmora-board-state") {
#ifndef VELMORA_ATTRFS_PATH
    (void)root;
    // Without the helper's path compiled in, no mount can be served, so construction always fails
    // here.
    throw std::runtime_error(
        "SimBoard: velmora-attrfs was not built (libfuse3-dev missing at configure time)");
#else
    // An empty root gives the board its own temporary tree, which is removed when ownRoot_ is
    // destroyed.
    if (root.empty()) {
        ownRoot_ = std::make_unique<TempDir>("velmora-root");
        root_ = ownRoot_->Path();
    } else {
        root_ = root;
    }
    // arm0's state is the state directory itself, so the StatePath("shown/..."),
    // StatePath("fail/...") and StatePath("writes.log") used by Attribute, FailWrites and
    // ClearWrites all address arm0.
    arm0_.state = state_.Path();
    arm0_.mountPoint = UnitPath("/sys/arm0");
    arm0_.log = StatePath("attrfs.log");
    backlight_.state = StatePath("backlight");
    backlight_.mountPoint = UnitPath("/sys/class/backlight/panel0");
    backlight_.log = StatePath("backlight.attrfs.log");
    // The programming device lies outside the tree's /dev, which holds the FIFOs, and the node is
    // linked in.
    devices_.state = StatePath("devices");
    devices_.mountPoint = StatePath("devices-mount");
    devices_.log = StatePath("devices.attrfs.log");
    for (const char* dir : {"/sys/arm0", "/sys/class/thermal/thermal_zone0", "/sys/class/backlight/panel0",
                            "/dev", "/tmp", "/var/volatile"})
        MakeDirs(UnitPath(dir));
    // shown/ must exist in each state before SetShown can rename into it.
    for (const AttributeMount* mount : {&arm0_, &backlight_, &devices_}) {
        for (const char* dir : {"shown", "fail", "staging"}) MakeDirs(mount->state + "/" + dir);
    }
    MakeDirs(devices_.mountPoint);
    // Filled before Mount, so each helper starts with the default texts, bl_power at "0\n" and an
    // empty arm-program.
    for (const auto& [name, text] : DefaultAttributes()) SetAttribute(name, text);
    SetBacklightAttribute("bl_power", "0\n");
    SetShown(devices_.state, "arm-program", "");
    SetCpuTemperature(45000);

    // The second argument is the directory whose device number the mount point must come to differ
    // from.
    Mount(arm0_, UnitPath("/sys"));
    Mount(backlight_, UnitPath("/sys/class/backlight"));
    Mount(devices_, state_.Path());
    const std::string program = UnitPath("/dev/arm-program");
    // A link left on a reused root is removed first, because symlink fails when the path exists; a
    // failed unlink is ignored.
    unlink(program.c_str());
    if (symlink((devices_.mountPoint + "/arm-program").c_str(), program.c_str()) != 0)
        throw std::runtime_error("SimBoard: cannot link " + program);
    // Created only after every mount succeeded; the destructor releases these before it unmounts.
    events_ = std::make_unique<DeviceFifo>(UnitPath("/dev/arm-events"));
    keypad_ = std::make_unique<DeviceFifo>(UnitPath("/dev/arm-test"));
    sensors_ = std::make_unique<DeviceFifo>(UnitPath("/dev/arm-sensors"));
    tty_ = std::make_unique<DevicePty>(UnitPath("/dev/ttyARM0"));
#endif
}

SimBoard::~SimBoard() {
    events_.reset();
    keypad_.reset();
    sensors_.reset();
    tty_.reset();
    // Unmounted in the reverse of the mount order; Unmount copes with a mount whose helper never
    // started.
    for (AttributeMount* mount : {&devices_, &backlight_, &arm0_}) Unmount(*mount);
}

std::string SimBoard::StatePath(const std::string& relative) const {
    return state_ / relative;
}

void SimBoard::Mount(AttributeMount& mount, const std::string& parentToCompare) {
#ifdef VELMORA_ATTRFS_PATH
    const std::string& log = mount.log;
    mount.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELMORA_ATTRFS_PATH, mount.state, mount.mountPoint}, Environment{}, log);
    // Waits within Bound(10000) until the mount point's device differs from its parent's; the
    // second predicate passes along whether the helper still runs.
    if (!WaitUntil(
            Bound(10000), [&] { return Mounted(mount, parentToCompare); },
            [&] { return mount.process->Running(); })) {
        std::string text = ReadFile(log);
        // Every mount is torn down, the failed one and any already up, before throwing with the
        // helper's log, since no destructor runs for a constructor that throws.
        for (AttributeMount* m : {&devices_, &backlight_, &arm0_}) Unmount(*m);
        throw std::runtime_error("SimBoard: the attribute filesystem did not mount at " + mount.mountPoint +
                                 " (is /dev/fuse there?):\n" + text);
    }
#else
    (void)mount;
    (void)parentToCompare;
#endif
}

// A mount point on another filesystem reports a different st_dev than the directory above it. An
// empty mount point, or one that cannot be stat'ed, counts as not mounted.
bool SimBoard::Mounted(const AttributeMount& mount, const std::string& parent) {
    struct stat mounted, above;
    if (mount.mountPoint.empty() || stat(mount.mountPoint.c_str(), &mounted) != 0 ||
        stat(parent.c_str(), &above) != 0)
        return false;
    return mounted.st_dev != above.st_dev;
}

void SimBoard::Unmount(AttributeMount& mount) {
    // On SIGTERM the helper leaves its loop and unmounts; a mount that stays is detached so that
    // the tree can be removed.
    if (mount.process) mount.process->Terminate(Bound(5000));
    // The parent is the mount point cut at its last '/'. When the helper already unmounted, the
    // devices match and umount2 is skipped; MNT_DETACH lets a remaining mount go even while it is
    // busy.
    const std::string parent = mount.mountPoint.substr(0, mount.mountPoint.rfind('/'));
    if (!mount.mountPoint.empty() && Mounted(mount, parent)) umount2(mount.mountPoint.c_str(), MNT_DETACH);
    mount.process.reset();
}

void SimBoard::SetShown(const std::string& state, const std::string& name, const std::string& text) {
    CheckName(name);
    // Replaced in one rename, so that a read never sees half a text.
    std::string staged = state + "/staging/" + name;
    WriteFile(staged, text);
    // staging/ and shown/ sit in the same state directory, so the rename replaces the old file in
    // place.
    if (rename(staged.c_str(), (state + "/shown/" + name).c_str()) != 0)
        throw std::runtime_error("SimBoard: cannot set attribute " + name);
}

// Entries are: name, tab, decimal length, newline, that many data bytes, then one more byte. For
// "leds\t2\n0:\n" the tab is at 4, the newline at 6 and the length 2; the data "0:" starts at 7,
// and the next entry starts at 10. A missing log reads as empty and gives no writes.
std::vector<AttributeWrite> SimBoard::WritesIn(const std::string& state) {
    std::string log = ReadFile(state + "/writes.log");
    std::vector<AttributeWrite> writes;
    size_t at = 0;
    while (at < log.size()) {
        size_t tab = log.find('\t', at);
        size_t newline = log.find('\n', tab == std::string::npos ? at : tab);
        if (tab == std::string::npos || newline == std::string::npos) break;
        // A length that is not a number makes std::stoul throw std::invalid_argument.
        size_t length = std::stoul(log.substr(tab + 1, newline - tab - 1));
        size_t data = newline + 1;
        if (data + length + 1 > log.size()) break;  // an entry still being written
        writes.push_back({log.substr(at, tab - at), log.substr(data, length)});
        at = data + length + 1;
    }
    return writes;
}

void SimBoard::SetAttribute(const std::string& name, const std::string& text) {
    SetShown(arm0_.state, name, text);
}

// Reads arm0's shown/ file directly, not through the mount. It returns the text last set there, or
// an empty string when the file is missing.
std::string SimBoard::Attribute(const std::string& name) const {
    CheckName(name);
    return ReadFile(StatePath("shown/" + name));
}

void SimBoard::RemoveAttribute(const std::string& name) {
    CheckName(name);
    // Unlinking a missing file fails without notice.
    unlink(StatePath("shown/" + name).c_str());
}

void SimBoard::FailWrites(const std::string& name, bool fail) {
    CheckName(name);
    // The flag is an empty file under arm0's fail/; its presence alone marks the attribute.
    if (fail)
        WriteFile(StatePath("fail/" + name), "");
    else
        unlink(StatePath("fail/" + name).c_str());
}

std::vector<AttributeWrite> SimBoard::Writes() const {
    return WritesIn(arm0_.state);
}

std::vector<std::string> SimBoard::WritesTo(const std::string& name) const {
    std::vector<std::string> data;
    // Keeps log order, so the last element is the latest write to that attribute.
    for (const auto& w : Writes())
        if (w.attribute == name) data.push_back(w.data);
    return data;
}

void SimBoard::ClearWrites() {
    if (truncate(StatePath("writes.log").c_str(), 0) != 0) {
        // Nothing written yet: nothing to clear.
    }
}

void SimBoard::SetCpuTemperature(int millidegrees) {
    std::string path = UnitPath("/sys/class/thermal/thermal_zone0/temp");
    std::string staged = path + ".new";
    // 45000 is written as "45000\n" under a ".new" name and renamed over temp; a failed rename is
    // not reported.
    WriteFile(staged, std::to_string(millidegrees) + "\n");
    rename(staged.c_str(), path.c_str());
}

void SimBoard::SetBacklightAttribute(const std::string& name, const std::string& text) {
    SetShown(backlight_.state, name, text);
}

std::vector<std::string> SimBoard::BacklightWritesTo(const std::string& name) const {
    std::vector<std::string> data;
    for (const auto& w : WritesIn(backlight_.state))
        if (w.attribute == name) data.push_back(w.data);
    return data;
}

void SimBoard::RemoveBacklight() {
    // The helper is stopped and the emptied mount point removed, so panel0 no longer exists in the
    // tree.
    Unmount(backlight_);
    rmdir(backlight_.mountPoint.c_str());
}

std::vector<std::string> SimBoard::ProgramWrites() const {
    std::vector<std::string> data;
    // Every write logged by the devices mount counts, whatever its name, since the constructor
    // shows only arm-program there.
    for (const auto& w : WritesIn(devices_.state)) data.push_back(w.data);
    return data;
}

void SimBoard::RemoveProgramDevice() {
    // Only the shown file is removed; the link made in the constructor is left in place.
    unlink((devices_.state + "/shown/arm-program").c_str());
}

void SimBoard::FailProgramWrites(bool fail) {
    // Same flag scheme as FailWrites, in the devices state's fail/ directory.
    const std::string flag = devices_.state + "/fail/arm-program";
    if (fail)
        WriteFile(flag, "");
    else
        unlink(flag.c_str());
}

}  // namespace testbench
