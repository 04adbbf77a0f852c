/*
 * Publishes each system's information file on D-Bus as a SoftwareInterface object, plus a
 * VersionsInterface that names the two object paths. Each text property is one row of kTexts: its
 * getter, Text<Row>, logs the read and looks up that row's key in the entries parsed when the
 * object was built. UserSessionCount parses its entry as a number. Only the running object, built
 * with `live`, also answers three versions asked for anew on each read. UibVersion on that object
 * takes the tool's answer that UibVersionReads prepared for the call, once TakeUibVersionFrom has
 * been given one.
 */
#include "VersionsInterface.h"

#include <array>
#include <memory>

#include "FloodLog.h"
#include "InformationInterface.h"
#include "base/Log.h"
#include "base/SystemPaths.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "korrin/Members.h"
#include "merrow/Merrow.h"

namespace {

constexpr const char* kGetPrefix = "GetProperty";
constexpr const char* kRunningInfoPath = "/etc/system_version";

namespace software = Systemd::contract::software;

// Pairs a published property with the key its value is stored under in the information file's
// entries.
struct TextRow {
    Korrin::ReadOnlyPropertyOf<std::string> property;
    const char* key;
};
// The text properties in the order the interface lists them; UserSessionCount sits between
// Type and Version.
constexpr std::array<TextRow, 12> kTexts{{
    {software::Branch, "build_branch"},
    {software::Build, "software_build"},
    {software::BuildTime, "build_date"},
    {software::Commit, "build_commit"},
    {software::PackagedVuzazeFirmwareFilename, "vuzaze_firmware_file"},
    {software::PackagedVuzazeVersion, "vuzaze_version"},
    {software::PackagedUIBFirmwareFilename, "uib_firmware_file"},
    {software::PackagedUIBVersion, "uib_version"},
    {software::Tag, "build_tag"},
    {software::Type, "build_type"},
    {software::Version, "software_version"},
    {software::ServerBuildURL, "server_build_url"},
}};

// One site per property: a read of every property logs each once, a flood of one is counted.
void LogRead(const char* property) {
    if (SiteLog().Allow(LOG_INFO, property)) Log(LOG_INFO, "%s: Get property:%s", kGetPrefix, property);
}

// Drops only '\n', wherever it occurs, so "1.2\n" becomes "1.2" and "a\nb" becomes "ab"; a '\r' is
// kept.
std::string WithoutLineEnds(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\n') out += c;
    }
    return out;
}

}  // namespace

// The row is a template argument, so each property gets a member function of its own for
// ReadOnlyProperty, and the name it logs and the key it reads always come from the same row.
template <size_t Row>
std::string SoftwareInterface::Text() const {
    LogRead(kTexts[Row].property.Name());
    return SoftwareEntry(entries_, kTexts[Row].key);
}

SoftwareInterface::SoftwareInterface(const std::string& objectPath, SoftwareEntries entries, bool live)
    : DbusObject(objectPath, Systemd::contract::kSoftwareInterface), entries_(std::move(entries)) {
    using Self = SoftwareInterface;
    // Each Text<N> must match kTexts[N]. The vtable order follows kTexts, except that
    // UserSessionCount is placed between row 9 (Type) and row 10 (Version).
    std::vector<Korrin::Member> rows{
        Korrin::ReadOnlyProperty<&Self::Text<0>>(kTexts[0].property),
        Korrin::ReadOnlyProperty<&Self::Text<1>>(kTexts[1].property),
        Korrin::ReadOnlyProperty<&Self::Text<2>>(kTexts[2].property),
        Korrin::ReadOnlyProperty<&Self::Text<3>>(kTexts[3].property),
        Korrin::ReadOnlyProperty<&Self::Text<4>>(kTexts[4].property),
        Korrin::ReadOnlyProperty<&Self::Text<5>>(kTexts[5].property),
        Korrin::ReadOnlyProperty<&Self::Text<6>>(kTexts[6].property),
        Korrin::ReadOnlyProperty<&Self::Text<7>>(kTexts[7].property),
        Korrin::ReadOnlyProperty<&Self::Text<8>>(kTexts[8].property),
        Korrin::ReadOnlyProperty<&Self::Text<9>>(kTexts[9].property),
        Korrin::ReadOnlyProperty<&Self::UserSessionCount>(software::UserSessionCount),
        Korrin::ReadOnlyProperty<&Self::Text<10>>(kTexts[10].property),
        Korrin::ReadOnlyProperty<&Self::Text<11>>(kTexts[11].property),
    };
    // The fallback object has none of these three rows, so it never contacts the board daemon or
    // the tool.
    if (live) {
        rows.push_back(Korrin::ReadOnlyProperty<&Self::VuzazeVersion>(software::VuzazeVersion));
        rows.push_back(Korrin::ReadOnlyProperty<&Self::PicVersion>(software::PicVersion));
        rows.push_back(Korrin::ReadOnlyProperty<&Self::UibVersion>(software::UibVersion));
    }
    Korrin::BuildVtable(vtable, rows);
}

int32_t SoftwareInterface::UserSessionCount() const {
    LogRead(software::UserSessionCount.Name());
    const std::string text = SoftwareEntry(entries_, software_keys::kUserSessionCount);
    // A missing entry and an unparseable one both answer -1, so a caller cannot tell the two
    // apart.
    if (text.empty()) return -1;
    const auto count = ParseSoftwareNumber(text);
    if (!count) {
        if (SiteLog().Allow(LOG_ERR, "Failed to parse running user session count"))
            Log(LOG_ERR, "Failed to parse running user session count");
        return -1;
    }
    return *count;
}

std::string SoftwareInterface::VuzazeVersion() const {
    LogRead(software::VuzazeVersion.Name());
    std::string version;
    // On failure the answer is an empty string, and the error is logged on the throttle.
    if (Vuzazed::VuzazeDaemonDbusHandler::GetVuzazeSwVersion(version) < 0) {
        if (SiteLog().Allow(LOG_ERR, "GetVuzazeSwVersion() failed"))
            Log(LOG_ERR, "%s: Vuzazed::VuzazeDaemonDbusHandler::GetVuzazeSwVersion() failed",
                __PRETTY_FUNCTION__);
        return "";
    }
    return WithoutLineEnds(version);
}

std::string SoftwareInterface::PicVersion() const {
    LogRead(software::PicVersion.Name());
    std::string version;
    if (Vuzazed::VuzazeDaemonDbusHandler::GetPicVersion(version) < 0) {
        if (SiteLog().Allow(LOG_ERR, "GetPicVersion() failed"))
            Log(LOG_ERR, "%s: Vuzazed::VuzazeDaemonDbusHandler::GetPicVersion() failed", __PRETTY_FUNCTION__);
        return "";
    }
    return WithoutLineEnds(version);
}

std::string SoftwareInterface::UibVersion() const {
    LogRead(software::UibVersion.Name());
    // This is the same check ReadsUibVersion applies, so a call on such a model is never held and
    // gets "none" without the tool.
    if (!Merrow::ThisModel::HasCustomKeyboard()) return "none";
    // Its line end stays: readers of this property have always had it. A call not held for the
    // tool's answer (none should reach here) asks the tool itself.
    const auto prepared = uibReads_ ? uibReads_->Prepared() : std::nullopt;
    // The optional has two layers. The outer one is empty when no answer was prepared, and then
    // the tool runs here, on the loop. The inner one is empty when every run of the tool failed,
    // so the answer becomes "error".
    const auto version = prepared ? *prepared : ReadUibVersion();
    return version ? *version : "error";
}

std::unique_ptr<SoftwareInterface> MakeRunningSoftware() {
    const std::string path = base::SystemPath(kRunningInfoPath);
    SoftwareEntries entries;
    // The object is still built when the read fails, but the session is then not counted.
    if (!ReadSoftwareInfo(path, entries))
        Log(LOG_ERR, "%s: Failed to read software info:%s", "RunningSoftwareInterface", path.c_str());
    else
        CountUserSession(path, entries);
    return std::make_unique<SoftwareInterface>(Systemd::contract::kRunningPath, std::move(entries), true);
}

std::unique_ptr<SoftwareInterface> MakeFallbackSoftware(Mounter& mounter) {
    // Built with live false; the fallback's entries are read once, through the mounter, using the
    // runtime directory.
    return std::make_unique<SoftwareInterface>(
        Systemd::contract::kFallbackPath, ReadFallbackInfo(mounter, base::RuntimeDirectory("/run/wendal")),
        false);
}

VersionsInterface::VersionsInterface()
    : DbusObject(Systemd::contract::kVersionsPath, Systemd::contract::kVersionsInterface) {
    using Self = VersionsInterface;
    // Both properties answer fixed paths, even when a software object could not be registered.
    Korrin::BuildVtable(vtable,
                        {
                            Korrin::ReadOnlyProperty<&Self::Running>(Systemd::contract::versions::Running),
                            Korrin::ReadOnlyProperty<&Self::Fallback>(Systemd::contract::versions::Fallback),
                        });
}
