#include "DBusObjectKeypad.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "DeviceIo.h"
#include "base/Log.h"
#include "common/BoardPaths.h"

namespace Vuzazed {

namespace {

// The key bits each property clicks, in order; more than one key is a combination, pressed in
// order and released in reverse.
struct VirtualKey {
    Korrin::PropertyOf<bool> property;
    std::vector<unsigned> keys;
};

const std::array<VirtualKey, 17> kVirtualKeys = {{
    {contract::keypad::KeyUp, {11}},
    {contract::keypad::KeyDown, {9}},
    {contract::keypad::KeyLeft, {7}},
    {contract::keypad::KeyRight, {13}},
    {contract::keypad::KeySelect, {10}},
    {contract::keypad::KeyZero, {6}},
    {contract::keypad::KeySonde, {12}},
    {contract::keypad::KeyBrightness, {8}},
    {contract::keypad::KeyMenu, {14}},
    {contract::keypad::KeyVideo, {1}},
    {contract::keypad::KeyPhoto, {2}},
    {contract::keypad::KeyMic, {17}},
    {contract::keypad::KeyFolder, {3}},
    {contract::keypad::KeyPencil, {5}},
    {contract::keypad::KeyStar, {0}},
    {contract::keypad::CtrlKeyPhoto, {18, 2}},
    {contract::keypad::CtrlShiftKeyPhoto, {18, 19, 2}},
}};

// The driver needs a key held for a moment to see it.
void KeyHoldPause() {
    timespec wait{0, 10 * 1000 * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void PutLittleEndian(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

template <size_t... I>
std::vector<Korrin::Member> DBusObjectKeypad::KeyRows(std::index_sequence<I...>) {
    return {Korrin::Property<&DBusObjectKeypad::KeyState, &DBusObjectKeypad::Click<I>>(
        kVirtualKeys[I].property)...};
}

DBusObjectKeypad::DBusObjectKeypad(sd_bus* bus) : DbusObject(kPath, kInterface) {
    int r = Korrin::BuildVtable(vtable, KeyRows(std::make_index_sequence<kVirtualKeys.size()>()));
    if (r >= 0) r = Register(bus);
    if (r < 0) Log(LOG_ERR, "%s: Failed to register keypad vtable: %d", __PRETTY_FUNCTION__, r);
}

DBusObjectKeypad::Packet DBusObjectKeypad::BuildPacket(uint32_t releaseMask, uint32_t pressMask) {
    Packet packet{0xFE, 0xED, 0xBE, 0xEF};
    PutLittleEndian(&packet[4], 1);
    PutLittleEndian(&packet[8], releaseMask);
    PutLittleEndian(&packet[12], pressMask);
    packet[16] = 0xDE;
    packet[17] = 0xAD;
    packet[18] = 0xC0;
    packet[19] = 0xDE;
    return packet;
}

int DBusObjectKeypad::WritePacket(uint32_t releaseMask, uint32_t pressMask) {
    enum Result { kWritten, kOpenFailed, kWriteFailed };
    const Packet packet = BuildPacket(releaseMask, pressMask);
    // Off the loop and within the call bound: a driver that does not take the packet fails this
    // click, and the next ones at once until it takes packets again.
    const Result result = OnDevice(
        paths::kArmTest,
        [packet] {
            DeviceIo& io = DeviceIo::Current();
            // Never wait for the driver: a device that takes no more (nobody reads it, its buffer
            // is full) fails this click.
            const int fd = io.Open(paths::kArmTest, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return kOpenFailed;
            // The driver may miss a single packet, so every packet goes out twice. A write it does
            // not take whole (EAGAIN, a short write, any error) fails the packet.
            Result written = kWritten;
            for (int copy = 0; copy < 2 && written == kWritten; ++copy) {
                if (io.Write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
                    written = kWriteFailed;
            }
            io.Close(fd);
            return written;
        },
        kWriteFailed);
    if (result == kOpenFailed) {
        Log(LOG_ERR, "Failed to open keypad file");
        return -1;
    }
    if (result == kWriteFailed) {
        Log(LOG_ERR, "Failed to write to virtual keypad");
        return -1;
    }
    return 0;
}

int DBusObjectKeypad::PressKey(unsigned key) {
    return WritePacket(0, 1u << key);
}

int DBusObjectKeypad::ReleaseKey(unsigned key) {
    return WritePacket(1u << key, 0);
}

int DBusObjectKeypad::ClickKey(unsigned key) {
    int r = PressKey(key);
    if (r != 0) return r;
    KeyHoldPause();
    return ReleaseKey(key);
}

int DBusObjectKeypad::KeyCombination(const std::vector<unsigned>& keys) {
    int pressed = 0;
    for (unsigned key : keys) {
        pressed = PressKey(key);
        if (pressed != 0) break;
        KeyHoldPause();
    }
    // Every key of the combination is let go, also after a failed press: the key whose press
    // failed may have gone down with the first of its two packets.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        int released = ReleaseKey(*key);
        if (released != 0) return pressed != 0 ? pressed : released;
        KeyHoldPause();
    }
    return pressed;
}

bool DBusObjectKeypad::KeyState() const {
    Log(LOG_WARNING, "Getting key state is not implemented");
    return false;
}

template <size_t Index>
int DBusObjectKeypad::Click(bool, sd_bus_error* error) {
    return ClickKeys(kVirtualKeys[Index].keys, error);
}

int DBusObjectKeypad::ClickKeys(const std::vector<unsigned>& keys, sd_bus_error* error) {
    int r = keys.size() == 1 ? ClickKey(keys.front()) : KeyCombination(keys);
    if (r != 0)
        return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "Failed to set virtual keypad state");
    return 0;
}

}  // namespace Vuzazed
