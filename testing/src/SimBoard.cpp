#include "testing/SimBoard.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testbench {

namespace {

void CheckName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("SimBoard: not an attribute name: '" + name + "'");
}

}  // namespace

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
    throw std::runtime_error(
        "SimBoard: velmora-attrfs was not built (libfuse3-dev missing at configure time)");
#else
    if (root.empty()) {
        ownRoot_ = std::make_unique<TempDir>("velmora-root");
        root_ = ownRoot_->Path();
    } else {
        root_ = root;
    }
    mountPoint_ = UnitPath("/sys/arm0");
    for (const char* dir : {"/sys/arm0", "/sys/class/thermal/thermal_zone0", "/dev", "/tmp"})
        MakeDirs(UnitPath(dir));
    MakeDirs(StatePath("shown"));
    MakeDirs(StatePath("fail"));
    MakeDirs(StatePath("staging"));
    for (const auto& [name, text] : DefaultAttributes()) SetAttribute(name, text);
    SetCpuTemperature(45000);

    attrfs_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELMORA_ATTRFS_PATH, state_.Path(), mountPoint_}, Environment{},
        StatePath("attrfs.log"));
    if (!WaitUntil(
            Bound(10000), [this] { return Mounted(); }, [this] { return attrfs_->Running(); })) {
        std::string log = ReadFile(StatePath("attrfs.log"));
        Unmount();
        throw std::runtime_error("SimBoard: the attribute filesystem did not mount at " + mountPoint_ +
                                 " (is /dev/fuse there?):\n" + log);
    }
    WriteFile(UnitPath("/dev/arm-sensors"), "");
    events_ = std::make_unique<DeviceFifo>(UnitPath("/dev/arm-events"));
    keypad_ = std::make_unique<DeviceFifo>(UnitPath("/dev/arm-test"));
#endif
}

SimBoard::~SimBoard() {
    events_.reset();
    keypad_.reset();
    Unmount();
}

std::string SimBoard::StatePath(const std::string& relative) const {
    return state_ / relative;
}

bool SimBoard::Mounted() const {
    struct stat mount, parent;
    if (stat(mountPoint_.c_str(), &mount) != 0 || stat(UnitPath("/sys").c_str(), &parent) != 0) return false;
    return mount.st_dev != parent.st_dev;
}

void SimBoard::Unmount() {
    // On SIGTERM the helper leaves its loop and unmounts; a mount that stays is detached so that
    // the tree can be removed.
    if (attrfs_) attrfs_->Terminate(Bound(5000));
    if (!mountPoint_.empty() && Mounted()) umount2(mountPoint_.c_str(), MNT_DETACH);
    attrfs_.reset();
}

void SimBoard::SetAttribute(const std::string& name, const std::string& text) {
    CheckName(name);
    // Replaced in one rename, so that a read never sees half a text.
    std::string staged = StatePath("staging/" + name);
    WriteFile(staged, text);
    if (rename(staged.c_str(), StatePath("shown/" + name).c_str()) != 0)
        throw std::runtime_error("SimBoard: cannot set attribute " + name);
}

std::string SimBoard::Attribute(const std::string& name) const {
    CheckName(name);
    return ReadFile(StatePath("shown/" + name));
}

void SimBoard::RemoveAttribute(const std::string& name) {
    CheckName(name);
    unlink(StatePath("shown/" + name).c_str());
}

void SimBoard::FailWrites(const std::string& name, bool fail) {
    CheckName(name);
    if (fail)
        WriteFile(StatePath("fail/" + name), "");
    else
        unlink(StatePath("fail/" + name).c_str());
}

std::vector<AttributeWrite> SimBoard::Writes() const {
    std::string log = ReadFile(StatePath("writes.log"));
    std::vector<AttributeWrite> writes;
    size_t at = 0;
    while (at < log.size()) {
        size_t tab = log.find('\t', at);
        size_t newline = log.find('\n', tab == std::string::npos ? at : tab);
        if (tab == std::string::npos || newline == std::string::npos) break;
        size_t length = std::stoul(log.substr(tab + 1, newline - tab - 1));
        size_t data = newline + 1;
        if (data + length + 1 > log.size()) break;  // an entry still being written
        writes.push_back({log.substr(at, tab - at), log.substr(data, length)});
        at = data + length + 1;
    }
    return writes;
}

std::vector<std::string> SimBoard::WritesTo(const std::string& name) const {
    std::vector<std::string> data;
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
    WriteFile(staged, std::to_string(millidegrees) + "\n");
    rename(staged.c_str(), path.c_str());
}

}  // namespace testbench
