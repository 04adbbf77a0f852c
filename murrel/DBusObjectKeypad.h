#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>
#include <vector>

#include "korrin/Vtable.h"

namespace Vuzazed {

// A virtual keypad: writing one of its properties makes the board driver see a click of that key
// (or a key combination) as if the user had pressed it, through packets written to /dev/arm-test.
class DBusObjectKeypad {
public:
    static constexpr const char* kPath = "/com/velmora/common/Vuzaze1/keypad";
    static constexpr const char* kInterface = "com.velmora.common.Vuzaze1.keypad";
    static constexpr size_t kPacketSize = 20;
    using Packet = std::array<uint8_t, kPacketSize>;

    explicit DBusObjectKeypad(sd_bus* bus);
    ~DBusObjectKeypad();
    DBusObjectKeypad(const DBusObjectKeypad&) = delete;
    DBusObjectKeypad& operator=(const DBusObjectKeypad&) = delete;

    // The packet that releases the keys of one mask and presses those of the other (bit k: key k).
    static Packet BuildPacket(uint32_t releaseMask, uint32_t pressMask);

private:
    static int GetKeyState(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int SetKeyState(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* value, void* userdata, sd_bus_error* error);

    // Each gives 0, or -1 once the failure is logged.
    static int WritePacket(uint32_t releaseMask, uint32_t pressMask);
    static int PressKey(unsigned key);
    static int ReleaseKey(unsigned key);
    static int ClickKey(unsigned key);
    static int KeyCombination(const std::vector<unsigned>& keys);

    sdbus_utils::vtable::Vtable vtable;
    sd_bus_slot* slot = nullptr;
};

}  // namespace Vuzazed
