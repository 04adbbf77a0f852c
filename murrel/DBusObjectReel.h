#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <string>

#include "BoardStep.h"
#include "clients/VuzazeContract.h"
#include "korrin/Codec.h"
#include "korrin/DbusObject.h"

namespace Vuzazed {

class DBusObjectReelDistance;
class DBusObjectReelTs;
class DBusObjectReelDatalinkTests;

// The reel: /com/velmora/common/Vuzaze1/reel with its distance, coefficient and datalink test
// objects below it. The four exist on the bus only while a reel is connected; each announces
// itself with InterfacesAdded when it appears and InterfacesRemoved when it goes, so clients of
// the root's object manager follow the reel. Every property reads the board when asked.
class DBusObjectReel : public Korrin::DbusObject {
public:
    static constexpr const char* kPath = contract::reel::kPath;
    static constexpr const char* kInterface = contract::reel::kInterface;

    // Builds the vtable and brings the objects in line with the board: a reel that is connected
    // already gets its objects at once.
    DBusObjectReel(sd_bus* bus, sd_event* event);
    // Withdraws whatever is on the bus.
    ~DBusObjectReel() override;

    // A reel connected (the counter is reset and, unless its firmware reads "0", the objects are
    // created and the reel's identity announced) or disconnected (the objects go).
    void UpdateReelStatus(bool connected);
    // Registers the reel object unless it is registered already, then creates whichever
    // sub-objects are missing. Returns the registration's result (0 when it was registered).
    int32_t CreateObjects();
    void DestroyObjects();

    // The board changed the reel's data: announces it while the reel object is on the bus.
    void ReelDataChanged();
    // Passed on to the sub-objects while they exist.
    void ReelCountChanged();
    void ZeroDatalinkDistance();
    void ReelCoeffChanged();

    bool Registered() const { return IsRegistered(); }

    // Reads the reel's status now when the start had no time left for it; whether it is read.
    bool CatchUp();

private:
    void InitializeVtable();
    void ReadStatus();
    // The distance, coefficient and datalink test objects, each created only when missing; each
    // registers and announces itself.
    void CreateSubObjects();
    void DestroySubObjects();

    // The properties, each read from the board when asked. A reading that can fail names the
    // property in its error.
    Korrin::ObjectPath DistancePath() const;
    Korrin::ObjectPath TsPath() const;
    Korrin::ObjectPath DatalinkTestsPath() const;
    bool Connected() const;
    int32_t Status() const;
    std::string Type() const;
    int Odometer(int32_t& value, sd_bus_error* error) const;
    std::string FirmwareVersion() const;
    int TimeDateOverlay(int32_t& value, sd_bus_error* error) const;
    int CountOverlay(int32_t& value, sd_bus_error* error) const;
    int TextOverlay(int32_t& value, sd_bus_error* error) const;
    int32_t CableLen() const;
    int SetCableLen(int32_t length, sd_bus_error* error);
    int32_t CountType() const;
    int SetCountType(int32_t type, sd_bus_error* error);
    int32_t TypeValue() const;
    int SetTypeValue(int32_t type, sd_bus_error* error);
    int SerialNumber(std::string& value, sd_bus_error* error) const;
    int SetSerialNumber(const std::string& value, sd_bus_error* error);
    int BremstockSerialNumber(std::string& value, sd_bus_error* error) const;
    int SetBremstockSerialNumber(const std::string& value, sd_bus_error* error);
    void Overlay(int32_t value);

    // The owner's connection and loop, handed on to the sub-objects.
    sd_bus* bus;
    sd_event* event;
    BoardStep status;  // of the reel at start
    std::unique_ptr<DBusObjectReelDistance> distance;
    std::unique_ptr<DBusObjectReelTs> ts;
    std::unique_ptr<DBusObjectReelDatalinkTests> datalinkTests;
};

}  // namespace Vuzazed
