#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "InformationInterface.h"
#include "SoftwareInfo.h"
#include "UibVersionReads.h"
#include "clients/SystemContract.h"
#include "korrin/Codec.h"
#include "korrin/DbusObject.h"

// com.velmora.common.System1.Versions.Software: one system's information file. The running
// system's object also answers three live versions, asked for anew on every read: the board's,
// the keypad controller's (both through the board daemon) and the keypad board's (its tool).
class SoftwareInterface : public Korrin::DbusObject {
public:
    SoftwareInterface(const std::string& objectPath, SoftwareEntries entries, bool live);

    const SoftwareEntries& Entries() const { return entries_; }
    // Where UibVersion finds the tool's answer asked off the loop for the call it serves.
    void TakeUibVersionFrom(const UibVersionReads* reads) { uibReads_ = reads; }

private:
    template <size_t Row>
    std::string Text() const;
    int32_t UserSessionCount() const;
    std::string VuzazeVersion() const;
    std::string PicVersion() const;
    std::string UibVersion() const;

    SoftwareEntries entries_;
    const UibVersionReads* uibReads_ = nullptr;
};

// The running system: /etc/system_version, with this start's session counted in it.
std::unique_ptr<SoftwareInterface> MakeRunningSoftware();
// The fallback system, read once through `mounter`.
std::unique_ptr<SoftwareInterface> MakeFallbackSoftware(Mounter& mounter);

// com.velmora.common.System1.Versions: where the two software objects are.
class VersionsInterface : public Korrin::DbusObject {
public:
    VersionsInterface();

private:
    Korrin::ObjectPath Running() const { return {Systemd::contract::kRunningPath}; }
    Korrin::ObjectPath Fallback() const { return {Systemd::contract::kFallbackPath}; }
};
