/*
 * Client of the jobs manager daemon. It holds a table of return codes with its lookup, and Deliver
 * overloads that copy each decoded reply shape into the caller's outputs under per-row Rules and
 * log non-zero codes. A DbusListener subclass forwards object-manager and property-change signals
 * to the handler's own signals. Most job and media methods are one-line wrappers over rows::
 * entries, with their arguments in the member's order. Listen registers three subscriptions
 * through clients::ListenEach, and the destructor disconnects them. GetDeviceIdFromFilename asks
 * the storage daemon client for an object path and cuts the device id out of it.
 */
#include "clients/JobsManagerDaemonDbusHandler.h"

#include <cstring>
#include <iterator>

#include "base/Log.h"
#include "base/LogText.h"
#include "clients/StorageContract.h"
#include "clients/StorageDaemonDbusHandler.h"
#include "korrin/Codec.h"
#include "korrin/MemberCallback.h"
#include "korrin/ObjectManager.h"
#include "korrin/SdbusUtils.h"

namespace JobsManagerD {

// Defined here once, so every unit of a program reads the same pair.
const std::map<int32_t, std::string> ReturnCodeTable = {
    {0, "Succeeded"},
    {1, "Failed: Device busy"},
    {2, "Failed: Device not found"},
    {3, "Failed: Filesystem is read only"},
    {4, "Failed: Insufficient space"},
    {5, "Failed: Filesystem error"},
    {6, "Failed: Unsupported format"},
    {7, "Failed: No current job"},
    {8, "Failed: Job not open"},
    {9, "Failed: Job ID not found"},
    {10, "Failed: Media ID not found"},
    {11, "Failed: Missing fields"},
    {12, "Failed: Job has active recording"},
    {13, "Failed: Job has active playback"},
    {14, "Failed: Media has active playback"},
    {15, "Failed: Current job open"},
    {16, "Failed: Cannot delete/move current job"},
    {17, "Failed: Cannot delete/move locked job"},
    {18, "Failed: Job file has missing fields"},
    {19, "Failed: Invalid json"},
    {20, "Failed: Json has invalid or missing fields"},
    {21, "Failed: Unsupported operation"},
    {22, "Failed: Dbus communication error"},
    {23, "Failed: Entry not found"},
    {24, "Failed: Entry already exists"},
    {25, "Failed: List full"},
    {26, "Failed: Filesystems are duplicates"},
    {27, "Failed: Job file not found"},
    {28, "Failed: Job file already exists"},
    {29, "Failed: Invalid range"},
};

// Maps a search mode byte to its name; only 0, 1 and 2 are present.
const std::map<uint8_t, std::string> SearchMatchModeTable = {
    {0, "contains"},
    {1, "startsWith"},
    {2, "exactly"},
};

// ---- the reply rules ---------------------------------------------------------------------------

namespace calls {

namespace {

// Code 0 means success and is never logged, and a rule with no format logs nothing. With numbered
// set, the format takes label, code and text; otherwise it takes label and text. For example, code
// 4 logs the label, 4 and "Failed: Insufficient space".
void LogCode(const Rules& rules, int32_t code) {
    if (code == 0 || !rules.code.format) return;
    // A code missing from the table logs as "Unknown error code".
    const std::string text = JobsManagerDaemonDbusHandler::ReturnCodeToString(code);
    if (rules.code.numbered)
        Log(rules.code.priority, rules.code.format, rules.label, code, text.c_str());
    else
        Log(rules.code.priority, rules.code.format, rules.label, text.c_str());
}

}  // namespace

// Logged only at debug level and only when a format is set. The format receives the wrapper name
// and three strings, in that order.
void LogEntry(const EntryText& entry, const char* wrapper, const char* first, const char* second,
              const char* third) {
    if (entry.format) Log(LOG_DEBUG, entry.format, wrapper, first, second, third);
}

// The code is copied whatever its value, so a failing code still reaches the caller.
void Deliver(const reply::Code& reply, const Rules& rules, int32_t& code) {
    code = reply.code;
    LogCode(rules, code);
}

// Only the text is copied; the rules are not consulted.
void Deliver(const reply::Text& reply, const Rules&, std::string& text) {
    text = reply.text;
}

// The code is always copied. The text is copied only when the code is 0 or textOnAnyCode is set,
// so a failing code otherwise leaves the caller's text as it was. The debug line shows the clipped
// reply text and the code's table text.
void Deliver(const reply::CodeText& reply, const Rules& rules, int32_t& code, std::string& text) {
    code = reply.code;
    if (rules.afterRead.format)
        Log(LOG_DEBUG, rules.afterRead.format, base::Clipped(reply.text).c_str(),
            JobsManagerDaemonDbusHandler::ReturnCodeToString(code).c_str());
    if (rules.textOnAnyCode || code == 0) text = reply.text;
    LogCode(rules, code);
}

// Both strings are copied whatever the code.
void Deliver(const reply::CodeTexts& reply, const Rules& rules, int32_t& code, std::string& first,
             std::string& second) {
    code = reply.code;
    first = reply.first;
    second = reply.second;
    LogCode(rules, code);
}

// The flag is written only on success; on a failing code the caller's flag keeps its old value.
void Deliver(const reply::CodeFlag& reply, const Rules& rules, int32_t& code, bool& flag) {
    code = reply.code;
    if (code == 0) flag = reply.flag;
    LogCode(rules, code);
}

// Unlike the flag above, the byte is copied whatever the code.
void Deliver(const reply::CodeByte& reply, const Rules& rules, int32_t& code, uint8_t& byte) {
    code = reply.code;
    byte = reply.byte;
    LogCode(rules, code);
}

// Any nonzero number reads as true: 2 gives true, 0 gives false.
void Deliver(const reply::CodeNumber& reply, const Rules& rules, int32_t& code, bool& flag) {
    code = reply.code;
    flag = reply.number != 0;
    LogCode(rules, code);
}

// Each slot of counts.counts takes the same index of reply.counts, so reply.counts must have at
// least that many entries.
void Deliver(const reply::CodeCounts& reply, const Rules& rules, int32_t& code, mediaCounts_t& counts) {
    code = reply.code;
    for (size_t i = 0; i < std::size(counts.counts); ++i)
        counts.counts[i] = static_cast<uint16_t>(static_cast<uint32_t>(reply.counts[i]) & 0xFFFFu);
    LogCode(rules, code);
}

}  // namespace calls

// ---- the instance ------------------------------------------------------------------------------

namespace {

// The label of the third subscription in Listen.
constexpr const char* kPropertiesChanged = "PropertiesChanged";

// Writes fixed error lines for each listen failure and ignores the result codes passed in.
class ListenLog : public clients::ListenFailureLog {
public:
    void ConnectFailed(int) const override {
        Log(LOG_ERR, "libhaldor::JobsManager: Failed to connect to dbus");
    }
    void RegisterFailed(const char* label) const override {
        // The first subscription's line has no blank after the colon; every other label's line has
        // one.
        if (std::strcmp(label, kFirstLabel) == 0)
            Log(LOG_ERR, "libhaldor::JobsManager:Failed to register %s signal", label);
        else
            Log(LOG_ERR, "libhaldor::JobsManager: Failed to register %s signal", label);
    }
    void ListenerFailed(int) const override {
        Log(LOG_ERR, "libhaldor::JobsManager: Failed to init signal listeners");
    }

    // The label of the first subscription, whose text is written without a blank.
    static constexpr const char* kFirstLabel = "InterfacesAdded";
};

}  // namespace

// The event loop goes to the DbusListener base; no subscription exists until Listen runs.
JobsManagerDaemonDbusHandler::JobsManagerDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {}

JobsManagerDaemonDbusHandler::~JobsManagerDaemonDbusHandler() {
    // The subscriptions go before the signals they feed.
    Disconnect();
}

// A single function-local instance is built on first use and returned to every caller.
const clients::ListenFailureLog& JobsManagerDaemonDbusHandler::ListenTexts() {
    static const ListenLog log;
    return log;
}

// The two object-manager signals are matched on the root path only, while property changes are
// matched on any path of the service. The result is ListenEach's: 0 only when connecting and all
// three registrations returned 0.
int JobsManagerDaemonDbusHandler::Listen() {
    using Korrin::MemberCallback;
    using H = JobsManagerDaemonDbusHandler;
    // Service, root path and object-manager interface, shared by the first two rows.
    const Korrin::SignalMatch root{contract::kServiceName, contract::kRootPath,
                                   clients::kObjectManagerInterface};
    // The signature of an object-manager signal is the bus's own: one that does not decode is of
    // another shape and is dropped without a line.
    const clients::SignalRow rows[] = {
        {ListenLog::kFirstLabel,
         Korrin::Quietly(Korrin::Subscription(root, clients::kUntypedInterfacesAdded,
                                              MemberCallback(this, &H::InterfacesAddedCallback)))},
        {"InterfacesRemoved",
         Korrin::Quietly(Korrin::Subscription(root, Korrin::kInterfacesRemoved,
                                              MemberCallback(this, &H::InterfacesRemovedCallback)))},
        // Any object: the root's changes and every device's.
        {kPropertiesChanged,
         Korrin::Subscription({contract::kServiceName, "", clients::kPropertiesInterface},
                              Korrin::kPropertiesChanged, MemberCallback(this, &H::PropertiesChangedHandler),
                              clients::PropertiesUnread)},
    };
    // The table's size is taken from the array, so adding a row needs no other change.
    return clients::ListenEach(*this, rows, std::size(rows), ListenTexts());
}

// Each interface of the added object is forwarded on its own. An object that arrives with two
// interfaces makes two handler calls, and only the device interface emits.
void JobsManagerDaemonDbusHandler::InterfacesAddedCallback(const Korrin::ObjectPath& object,
                                                           clients::InterfaceProperties interfaces) {
    for (auto& [interface, properties] : interfaces)
        InterfaceAddedHandler(object.path, interface, properties);
}

void JobsManagerDaemonDbusHandler::InterfacesRemovedCallback(const Korrin::ObjectPath& object) {
    // Only the path is forwarded, with no interface check.
    InterfaceRemovedHandler(object.path);
}

void JobsManagerDaemonDbusHandler::InterfaceAddedHandler(const std::string& objectPath,
                                                         const std::string& interface,
                                                         sdbus_utils::PropertyMap& properties) {
    // Interfaces other than the device interface are dropped without a signal.
    if (interface == contract::kDeviceInterface) InterfaceAddedSignal.emit(objectPath, properties);
}

void JobsManagerDaemonDbusHandler::InterfaceRemovedHandler(const std::string& objectPath) {
    // Fires for each removed object, whatever interfaces it had.
    InterfaceRemovedSignal.emit(objectPath);
}

void JobsManagerDaemonDbusHandler::PropertiesChangedHandler(const Korrin::SignalOrigin& origin,
                                                            const std::string& interface,
                                                            sdbus_utils::PropertyMap changes) {
    // Changes on the service's own interface or on the device interface are forwarded with the
    // sending object's path; any other interface is ignored.
    if (interface == contract::kInterface || interface == contract::kDeviceInterface)
        PropertiesChangedSignal.emit(origin.path, changes);
}

// ---- outside the table -------------------------------------------------------------------------

std::string JobsManagerDaemonDbusHandler::ReturnCodeToString(int32_t code) {
    // The same lookup that LogCode and Deliver use for their text.
    auto found = ReturnCodeTable.find(code);
    return found == ReturnCodeTable.end() ? "Unknown error code" : found->second;
}

int JobsManagerDaemonDbusHandler::GetDeviceIdFromFilename(const std::string& fileName,
                                                          std::string& deviceID) {
    // Cleared first, so a failed lookup returns with an empty id.
    deviceID.clear();
    std::string objectPath;
    int r = Storaged::StorageDaemonDbusHandler::GetPathFromFilename(fileName, objectPath);
    if (r < 0) {
        // A storage failure is logged with its result, but this method returns -1 rather than that
        // result.
        Log(LOG_ERR, "Storage.GetPathFromFilename() failed %d", r);
        return -1;
    }
    const size_t offset = Storaged::contract::kDeviceIdOffset;
    // The id is everything after the storage contract's offset. A path no longer than the offset
    // gives an empty id, and the method still returns 0.
    deviceID = objectPath.size() > offset ? objectPath.substr(offset) : std::string();
    return 0;
}

int JobsManagerDaemonDbusHandler::GetTargetDeviceID(std::string& deviceID) {
    // Read as a property through clients::Get, not through a method row.
    return clients::Get(rows::TargetDeviceID, deviceID, __PRETTY_FUNCTION__);
}

// ---- the wrappers: each its row and its arguments in the member's order ----------------------

using H = JobsManagerDaemonDbusHandler;
using S = std::string;

int H::SetTargetDeviceID(const S& deviceID, int32_t& code) {
    // Each wrapper below forwards to the rows:: entry of the same name, and its return value is
    // that row's.
    return rows::SetTargetDeviceID(deviceID, code);
}
int H::CancelCMD(const S& deviceID, int32_t& code) {
    return rows::CancelCMD(deviceID, code);
}
int H::FindJobs(const S& deviceID, int32_t& code) {
    return rows::FindJobs(deviceID, code);
}
int H::ConvertJobs(const S& deviceID, int32_t& code) {
    return rows::ConvertJobs(deviceID, code);
}
int H::MoveJob(const S& text1, const S& text2, const S& text3, int32_t& code) {
    // The three strings go through in the order given.
    return rows::MoveJob(text1, text2, text3, code);
}
int H::CopyJob(const S& text1, const S& text2, const S& text3, int32_t& code) {
    return rows::CopyJob(text1, text2, text3, code);
}
int H::DeleteJob(const S& deviceID, const S& jobID, int32_t& code) {
    return rows::DeleteJob(deviceID, jobID, code);
}
int H::DeleteAllJobs(const S& deviceID, int32_t& code) {
    return rows::DeleteAllJobs(deviceID, code);
}
int H::DeleteJobList(const S& deviceID, const std::vector<S>& jobIDs, int32_t& code) {
    // The id list is passed as one argument after the device id.
    return rows::DeleteJobList(deviceID, jobIDs, code);
}
int H::MoveAllJobs(const S& srcDeviceID, const S& destDeviceID, int32_t& code) {
    return rows::MoveAllJobs(srcDeviceID, destDeviceID, code);
}
int H::CopyAllJobs(const S& srcDeviceID, const S& destDeviceID, int32_t& code) {
    return rows::CopyAllJobs(srcDeviceID, destDeviceID, code);
}
int H::MoveJobList(const S& srcDeviceID, const S& destDeviceID, const std::vector<S>& jobIDs, int32_t& code) {
    // The source device comes before the destination, then the list.
    return rows::MoveJobList(srcDeviceID, destDeviceID, jobIDs, code);
}
int H::CopyJobList(const S& srcDeviceID, const S& destDeviceID, const std::vector<S>& jobIDs, int32_t& code) {
    return rows::CopyJobList(srcDeviceID, destDeviceID, jobIDs, code);
}
int H::SearchJobs(const S& text1, const S& text2, const uint8_t& matchMode, const bool& flag,
                  const uint16_t& number, int32_t& code) {
    // The member takes the number before the flag.
    return rows::SearchJobs(text1, text2, matchMode, number, flag, code);
}
int H::GetSearchResults(const S& text, const uint16_t& number1, const uint16_t& number2, int32_t& code,
                        S& result) {
    // The two numbers go in; code and result come out.
    return rows::GetSearchResults(text, number1, number2, code, result);
}
int H::GetSearchStats(const S& text, int32_t& code, S& result) {
    return rows::GetSearchStats(text, code, result);
}
int H::GetJobList(const S& text, const uint8_t& byte1, const uint8_t& byte2, const uint16_t& number1,
                  const uint16_t& number2, int32_t& code, S& result) {
    // Two bytes and two numbers go in, in the order given, before the outputs.
    return rows::GetJobList(text, byte1, byte2, number1, number2, code, result);
}
int H::GetJobListStats(const S& text, int32_t& code, S& result) {
    return rows::GetJobListStats(text, code, result);
}
int H::CreateJob(S& deviceID, const S& jobName, int32_t& code, S& jobID) {
    // deviceID is passed both as input and as an output slot, so a reply can overwrite the
    // caller's string.
    return rows::CreateJob(deviceID, jobName, code, deviceID, jobID);
}
int H::OpenJob(S& deviceID, const S& jobID, int32_t& code, S& text) {
    // Same pattern as CreateJob: the caller's deviceID can be replaced by the reply.
    return rows::OpenJob(deviceID, jobID, code, deviceID, text);
}
int H::CloseJob(int32_t& code, S& result) {
    // Takes no inputs; code and result are both outputs.
    return rows::CloseJob(code, result);
}
int H::GetCurrentJobID(S& jobID) {
    return rows::GetCurrentJobID(jobID);
}
int H::GetCurrentJobDeviceID(S& deviceID) {
    // Cleared before the read, so the caller does not keep an old id if the row writes nothing.
    deviceID.clear();
    return rows::GetCurrentJobDeviceID(deviceID);
}
int H::GetJob(const S& deviceID, const S& jobID, int32_t& code, S& result) {
    return rows::GetJob(deviceID, jobID, code, result);
}
int H::GetJobFolderPath(const S& deviceID, const S& jobID, int32_t& code, S& folderPath) {
    return rows::GetJobFolderPath(deviceID, jobID, code, folderPath);
}
int H::GetJobName(const S& deviceID, const S& jobID, int32_t& code, S& result) {
    return rows::GetJobName(deviceID, jobID, code, result);
}
int H::GetJobNotes(const S& deviceID, const S& jobID, int32_t& code, S& result) {
    return rows::GetJobNotes(deviceID, jobID, code, result);
}
int H::GetJobPrivateNotes(const S& deviceID, const S& jobID, int32_t& code, S& result) {
    return rows::GetJobPrivateNotes(deviceID, jobID, code, result);
}
int H::GetJobUserData(const S& deviceID, const S& jobID, int32_t& code, S& result) {
    return rows::GetJobUserData(deviceID, jobID, code, result);
}
int H::SetJobName(const S& deviceID, const S& jobID, const S& name, int32_t& code) {
    return rows::SetJobName(deviceID, jobID, name, code);
}
int H::SetJobNotes(const S& deviceID, const S& jobID, const S& notes, int32_t& code) {
    return rows::SetJobNotes(deviceID, jobID, notes, code);
}
int H::SetJobPrivateNotes(const S& deviceID, const S& jobID, const S& notes, int32_t& code) {
    return rows::SetJobPrivateNotes(deviceID, jobID, notes, code);
}
int H::SetJobUserData(const S& deviceID, const S& jobID, const S& userData, int32_t& code) {
    return rows::SetJobUserData(deviceID, jobID, userData, code);
}
int H::GetJobLocked(const S& deviceID, const S& jobID, int32_t& code, bool& locked) {
    // The locked flag is an output here and an input in the setter below.
    return rows::GetJobLocked(deviceID, jobID, code, locked);
}
int H::SetJobLocked(const S& deviceID, const S& jobID, const bool& locked, int32_t& code) {
    return rows::SetJobLocked(deviceID, jobID, locked, code);
}
int H::SetJobAddress(const S& deviceID, const S& jobID, const S& address, int32_t& code) {
    return rows::SetJobAddress(deviceID, jobID, address, code);
}
int H::ClearJobAddress(const S& deviceID, const S& jobID, int32_t& code) {
    // Clearing takes only the job's ids and returns a code.
    return rows::ClearJobAddress(deviceID, jobID, code);
}
int H::GetJobAddress(const S& deviceID, const S& jobID, int32_t& code, S& result) {
    return rows::GetJobAddress(deviceID, jobID, code, result);
}
int H::SetJobCustomer(const S& deviceID, const S& jobID, const S& customer, int32_t& code) {
    return rows::SetJobCustomer(deviceID, jobID, customer, code);
}
int H::ClearJobCustomer(const S& deviceID, const S& jobID, int32_t& code) {
    return rows::ClearJobCustomer(deviceID, jobID, code);
}
int H::GetJobCustomer(const S& deviceID, const S& jobID, int32_t& code, S& result) {
    return rows::GetJobCustomer(deviceID, jobID, code, result);
}
int H::AddJobContact(const S& deviceID, const S& jobID, const S& contact, int32_t& code, uint8_t& index) {
    // index is an output; the remove call below takes it as an input.
    return rows::AddJobContact(deviceID, jobID, contact, code, index);
}
int H::UpdateJobContact(const S& deviceID, const S& jobID, const S& contact, int32_t& code) {
    return rows::UpdateJobContact(deviceID, jobID, contact, code);
}
int H::RemoveJobContact(const S& deviceID, const S& jobID, uint8_t index, int32_t& code) {
    // index is a uint8_t passed by value.
    return rows::RemoveJobContact(deviceID, jobID, index, code);
}
int H::RemoveJobContacts(const S& deviceID, const S& jobID, int32_t& code) {
    return rows::RemoveJobContacts(deviceID, jobID, code);
}
int H::GetJobContacts(const S& deviceID, const S& jobID, int32_t& code, S& result) {
    return rows::GetJobContacts(deviceID, jobID, code, result);
}
int H::GetJobContact(const S& deviceID, const S& jobID, uint8_t index, int32_t& code, S& result) {
    // Reads one contact, chosen by index.
    return rows::GetJobContact(deviceID, jobID, index, code, result);
}

// Media items.

using Angles = cameraAngles_t;
using Distance = reelDistance_t;

int H::AddVideoMediaItem(const S& label, const S& videoPath, const S& recoveryPath, const S& snapshotPath,
                         const S& text5, const Angles& angles, const Distance& distance, int32_t& code) {
    // The five strings go in order, followed by the angles and distance structs and then the code.
    return rows::AddVideoMediaItem(label, videoPath, recoveryPath, snapshotPath, text5, angles, distance,
                                   code);
}
int H::AddDruvetMediaItem(const S& label, const S& druvetPath, const S& recoveryPath, const S& snapshotPath,
                          const S& text5, const Angles& angles, const Distance& distance, int32_t& code) {
    return rows::AddDruvetMediaItem(label, druvetPath, recoveryPath, snapshotPath, text5, angles, distance,
                                    code);
}
int H::AddAutologMediaItem(const S& label, const S& autologPath, const S& recoveryPath, const S& snapshotPath,
                           const S& text5, const Angles& angles, const Distance& distance, int32_t& code) {
    return rows::AddAutologMediaItem(label, autologPath, recoveryPath, snapshotPath, text5, angles, distance,
                                     code);
}
int H::AddSnapshotMediaItem(const S& label, const S& snapshotPath, const Angles& angles,
                            const Distance& distance, int32_t& code) {
    // The snapshot form takes only the label, the path, the angles and the distance.
    return rows::AddSnapshotMediaItem(label, snapshotPath, angles, distance, code);
}
int H::UpdateMediaFileSizes(const S& mediaPath, int32_t& code) {
    // Takes only the media path.
    return rows::UpdateMediaFileSizes(mediaPath, code);
}
int H::GetMediaID(const S& mediaPath, int32_t& code, S& mediaID) {
    return rows::GetMediaID(mediaPath, code, mediaID);
}
int H::DeleteMediaItem(const S& deviceID, const S& jobID, const S& mediaID, int32_t& code) {
    return rows::DeleteMediaItem(deviceID, jobID, mediaID, code);
}
int H::GetMediaItem(const S& deviceID, const S& jobID, const S& mediaID, int32_t& code, S& result) {
    return rows::GetMediaItem(deviceID, jobID, mediaID, code, result);
}
int H::GetNewMediaPathComponents(int32_t& code, S& folder, S& fileNameStem) {
    // Both path parts are outputs, alongside the code.
    return rows::GetNewMediaPathComponents(code, folder, fileNameStem);
}
int H::SetMediaName(const S& deviceID, const S& jobID, const S& mediaID, const S& name, int32_t& code) {
    return rows::SetMediaName(deviceID, jobID, mediaID, name, code);
}
int H::SetMediaNotes(const S& deviceID, const S& jobID, const S& mediaID, const S& notes, int32_t& code) {
    return rows::SetMediaNotes(deviceID, jobID, mediaID, notes, code);
}
int H::SetMediaPrivateNotes(const S& deviceID, const S& jobID, const S& mediaID, const S& notes,
                            int32_t& code) {
    return rows::SetMediaPrivateNotes(deviceID, jobID, mediaID, notes, code);
}
int H::SetMediaUserData(const S& deviceID, const S& jobID, const S& mediaID, const S& userData,
                        int32_t& code) {
    return rows::SetMediaUserData(deviceID, jobID, mediaID, userData, code);
}
int H::GetMediaName(const S& deviceID, const S& jobID, const S& mediaID, int32_t& code, S& result) {
    return rows::GetMediaName(deviceID, jobID, mediaID, code, result);
}
int H::GetMediaNotes(const S& deviceID, const S& jobID, const S& mediaID, int32_t& code, S& result) {
    return rows::GetMediaNotes(deviceID, jobID, mediaID, code, result);
}
int H::GetMediaPrivateNotes(const S& deviceID, const S& jobID, const S& mediaID, int32_t& code, S& result) {
    return rows::GetMediaPrivateNotes(deviceID, jobID, mediaID, code, result);
}
int H::GetMediaUserData(const S& deviceID, const S& jobID, const S& mediaID, int32_t& code, S& result) {
    return rows::GetMediaUserData(deviceID, jobID, mediaID, code, result);
}
int H::GetMediaIsIncludedInReport(const S& deviceID, const S& jobID, const S& mediaID, int32_t& code,
                                  bool& included) {
    return rows::GetMediaIsIncludedInReport(deviceID, jobID, mediaID, code, included);
}
int H::SetMediaIsIncludedInReport(const S& deviceID, const S& jobID, const S& mediaID, const bool& included,
                                  int32_t& code) {
    // The bool is sent as an int32: 1 for true, 0 for false.
    const int32_t flag = included ? 1 : 0;
    return rows::SetMediaIsIncludedInReport(deviceID, jobID, mediaID, flag, code);
}
int H::GetJobMediaCounts(const S& deviceID, const S& jobID, int32_t& code, mediaCounts_t& counts) {
    // counts is the output, alongside the code.
    return rows::GetJobMediaCounts(deviceID, jobID, code, counts);
}
int H::GetCurrentJobMediaCounts(int32_t& code, mediaCounts_t& counts) {
    // Same output shape as GetJobMediaCounts, without the ids.
    return rows::GetCurrentJobMediaCounts(code, counts);
}

}  // namespace JobsManagerD
