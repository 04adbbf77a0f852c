#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "clients/VuzazeContract.h"
#include "korrin/DbusObject.h"

namespace Vuzazed {

// A virtual keypad: writing one of its properties makes the board driver see a click of that key
// (or a key combination) as if the user had pressed it, through packets written to /dev/arm-test.
class DBusObjectKeypad : public Korrin::DbusObject {
public:
    static constexpr const char* kPath = contract::keypad::kPath;
    static constexpr const char* kInterface = contract::keypad::kInterface;
    static constexpr size_t kPacketSize = 20;
    using Packet = std::array<uint8_t, kPacketSize>;

    // Registers the object on `bus`.
    explicit DBusObjectKeypad(sd_bus* bus);

    // The packet that releases the keys of one mask and presses those of the other (bit k: key k).
    static Packet BuildPacket(uint32_t releaseMask, uint32_t pressMask);

private:
    template <size_t... I>
    static std::vector<Korrin::Member> KeyRows(std::index_sequence<I...>);

    // A key has no state to report: it is only ever clicked.
    bool KeyState() const;
    // Any value clicks the keys of virtual key `Index`: the property stands for the key, not its state.
    template <size_t Index>
    int Click(bool, sd_bus_error* error);

    // Each gives 0, or -1 once the failure is logged.
    static int WritePacket(uint32_t releaseMask, uint32_t pressMask);
    static int PressKey(unsigned key);
    static int ReleaseKey(unsigned key);
    static int ClickKey(unsigned key);
    static int KeyCombination(const std::vector<unsigned>& keys);
    static int ClickKeys(const std::vector<unsigned>& keys, sd_bus_error* error);
};

}  // namespace Vuzazed
