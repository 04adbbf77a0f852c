/*
 * Declares the client of the jobs daemon: fixed code tables, one call row per wrapper, and the
 * handler class. Each static wrapper names its row, which pairs a contract member with a call
 * family and a log format, and may swap in its own texts for a failed call, a failed read or the
 * daemon's code. Those wrappers need no instance. An instance is built on an event loop and, after
 * Listen, turns the service's object-manager and property signals into the three sigc signals
 * through the callback and handler methods. Slots should be connected before Listen so that no
 * early signal is missed.
 */
#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clients/ClientFrame.h"
#include "clients/JobsCallTable.h"
#include "clients/JobsContract.h"
#include "clients/JobsMediaTypes.h"
#include "clients/SignalReaders.h"
#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"

namespace JobsManagerD {

// The jobs daemon's return codes and their texts (30 entries, 0 "Succeeded"), built once per
// program before main and never changed.
extern const std::map<int32_t, std::string> ReturnCodeTable;
// The match modes of SearchJobs: 0 "contains", 1 "startsWith", 2 "exactly".
extern const std::map<uint8_t, std::string> SearchMatchModeTable;

// The call rows of every wrapper, named as the wrapper; see JobsCallTable.h. The argument types,
// the declaration's, are in the member's order, which is the wrapper's except for SearchJobs.
namespace rows {

// The first slot of each format is the call's name and the rest are the inputs logged, in the
// wrapper's order. Here the device id is the only input logged.
inline constexpr auto SetTargetDeviceID =
    calls::Row(contract::member::SetTargetDeviceID, calls::Family::Message, "%s deviceID = %s");
// Same shape as SetTargetDeviceID: the device id is the only input logged.
inline constexpr auto CancelCMD =
    calls::Row(contract::member::CancelCMD, calls::Family::Message, "%s deviceID = %s");
// MessageShort family, unlike the Message rows above. The device id is still the only input
// logged.
inline constexpr auto FindJobs =
    calls::Row(contract::member::FindJobs, calls::Family::MessageShort, "%s deviceID = %s");
// MessageShort family like FindJobs, with the same single device-id slot.
inline constexpr auto ConvertJobs =
    calls::Row(contract::member::ConvertJobs, calls::Family::MessageShort, "%s deviceID = %s");
// The format has only the name slot, so none of MoveJob's three texts reaches the log.
inline constexpr auto MoveJob = calls::Row(contract::member::MoveJob, calls::Family::Message, "%s");
// Like MoveJob, only the name is logged.
inline constexpr auto CopyJob = calls::Row(contract::member::CopyJob, calls::Family::Message, "%s");
// Logs the device id and then the job id, in the wrapper's argument order.
inline constexpr auto DeleteJob =
    calls::Row(contract::member::DeleteJob, calls::Family::Message, "%s deviceID = %s. jobID = %s");
// The device id fills the one slot after the name.
inline constexpr auto DeleteAllJobs =
    calls::Row(contract::member::DeleteAllJobs, calls::Family::Message, "%s deviceID = %s");
// List family, for the wrapper that also sends a vector of job ids. Only the device id is logged,
// never the ids.
inline constexpr auto DeleteJobList =
    calls::Row(contract::member::DeleteJobList, calls::Family::List, "%s deviceID = %s");
// The two device ids fill the slots after the name, source first and then destination.
inline constexpr auto MoveAllJobs = calls::Row(contract::member::MoveAllJobs, calls::Family::Message,
                                               "%s src_deviceID = %s, dest_deviceID = %s");
// Same two slots as MoveAllJobs, source before destination.
inline constexpr auto CopyAllJobs = calls::Row(contract::member::CopyAllJobs, calls::Family::Message,
                                               "%s src_deviceID = %s, dest_deviceID = %s");
// List family with both device ids logged. The job id vector stays out of the log.
inline constexpr auto MoveJobList = calls::Row(contract::member::MoveJobList, calls::Family::List,
                                               "%s src_deviceID = %s, dest_deviceID = %s");
// Same as MoveJobList: two device ids logged, the id list not.
inline constexpr auto CopyJobList = calls::Row(contract::member::CopyJobList, calls::Family::List,
                                               "%s src_deviceID = %s, dest_deviceID = %s");
// ReasonShort family with only the name slot, so the search texts, mode, flag and count are never
// logged.
inline constexpr auto SearchJobs = calls::Row(contract::member::SearchJobs, calls::Family::ReasonShort, "%s");
// Name only: neither the text nor the two numbers reach the log.
inline constexpr auto GetSearchResults =
    calls::Row(contract::member::GetSearchResults, calls::Family::ReasonShort, "%s");
// No format argument at all, unlike the rows before it.
inline constexpr auto GetSearchStats =
    calls::Row(contract::member::GetSearchStats, calls::Family::MessageShort);
// Replaces the family's call-failure text with a labelled one that carries the sd_bus_call_method
// result r and the error's message.
inline constexpr auto GetJobList =
    calls::Row(contract::member::GetJobList, calls::Family::Message)
        .CallFailed(clients::Labelled("%s: sd_bus_call_method failed r = %d, message = %sn"));
// No format, like GetSearchStats.
inline constexpr auto GetJobListStats =
    calls::Row(contract::member::GetJobListStats, calls::Family::MessageShort);
// Logs the device id and the job name, not the job id the reply brings back.
inline constexpr auto CreateJob =
    calls::Row(contract::member::CreateJob, calls::Family::Message, "%s deviceID = %s. jobName = %s");
// The device id and the job id fill the two slots.
inline constexpr auto OpenJob =
    calls::Row(contract::member::OpenJob, calls::Family::Message, "%s deviceID = %s. jobID = %s");
// Name only, since CloseJob takes no inputs.
inline constexpr auto CloseJob = calls::Row(contract::member::CloseJob, calls::Family::Message, "%s");
// Name only; the wrapper has no inputs.
inline constexpr auto GetCurrentJobID =
    calls::Row(contract::member::GetCurrentJobID, calls::Family::Message, "%s");
// Name only; the device id is an output here.
inline constexpr auto GetCurrentJobDeviceID =
    calls::Row(contract::member::GetCurrentJobDeviceID, calls::Family::Message, "%s");
// The device id and the job id are logged.
inline constexpr auto GetJob =
    calls::Row(contract::member::GetJob, calls::Family::Message, "%s deviceID = %s. jobID = %s");
// Adds a line after the reply is read, with the folder path and the return code, both placed in %s
// slots.
inline constexpr auto GetJobFolderPath =
    calls::Row(contract::member::GetJobFolderPath, calls::Family::Message, "%s deviceID = %s. jobID = %s")
        .AfterRead("libhaldor::JobsManager::GetJobFolderPath:jobFolderPath: %s ; returnCode: %s");
// Reason family for the job's text fields. Both ids are logged, but the result is not.
inline constexpr auto GetJobName =
    calls::Row(contract::member::GetJobName, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto GetJobNotes =
    calls::Row(contract::member::GetJobNotes, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
// Same two ids as GetJobNotes; the format's trailing "." is part of the logged text.
inline constexpr auto GetJobPrivateNotes =
    calls::Row(contract::member::GetJobPrivateNotes, calls::Family::Reason, "%s deviceID = %s. jobID = %s.");
inline constexpr auto GetJobUserData =
    calls::Row(contract::member::GetJobUserData, calls::Family::Reason, "%s deviceID = %s. jobID = %s.");
// The only job setter whose format logs the new value itself. The notes and user-data setters log
// just the ids.
inline constexpr auto SetJobName = calls::Row(contract::member::SetJobName, calls::Family::Reason,
                                              "%s deviceID = %s. jobID = %s. name = %s");
// The notes text is not in the format.
inline constexpr auto SetJobNotes =
    calls::Row(contract::member::SetJobNotes, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto SetJobPrivateNotes =
    calls::Row(contract::member::SetJobPrivateNotes, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto SetJobUserData =
    calls::Row(contract::member::SetJobUserData, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
// Logs the ids; the locked flag that comes back is not.
inline constexpr auto GetJobLocked =
    calls::Row(contract::member::GetJobLocked, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
// The new locked flag is not part of the format.
inline constexpr auto SetJobLocked =
    calls::Row(contract::member::SetJobLocked, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
// Name only: the ids and the address of SetJobAddress stay out of the log.
inline constexpr auto SetJobAddress =
    calls::Row(contract::member::SetJobAddress, calls::Family::Reason, "%s");
// Name only, like SetJobAddress.
inline constexpr auto ClearJobAddress =
    calls::Row(contract::member::ClearJobAddress, calls::Family::Reason, "%s");
// Logs the device id but not the job id the wrapper also takes.
inline constexpr auto GetJobAddress =
    calls::Row(contract::member::GetJobAddress, calls::Family::Reason, "%s deviceID = %s");
// Name only: the customer text and the ids are not logged.
inline constexpr auto SetJobCustomer =
    calls::Row(contract::member::SetJobCustomer, calls::Family::Reason, "%s");
inline constexpr auto ClearJobCustomer =
    calls::Row(contract::member::ClearJobCustomer, calls::Family::Reason, "%s");
// Logs only the device id, like GetJobAddress.
inline constexpr auto GetJobCustomer =
    calls::Row(contract::member::GetJobCustomer, calls::Family::Reason, "%s deviceID = %s");
// A failed read of the reply gets its own labelled text with r, in place of the family's.
inline constexpr auto AddJobContact =
    calls::Row(contract::member::AddJobContact, calls::Family::Reason, "%s")
        .ReadFailed(clients::Labelled("%s: sd_bus_message_read failed r = %d"));
// Name only; the contact text is not logged.
inline constexpr auto UpdateJobContact =
    calls::Row(contract::member::UpdateJobContact, calls::Family::Reason, "%s");
inline constexpr auto RemoveJobContact =
    calls::Row(contract::member::RemoveJobContact, calls::Family::Reason, "%s");
// Logs the device id, one of the wrapper's two ids.
inline constexpr auto RemoveJobContacts =
    calls::Row(contract::member::RemoveJobContacts, calls::Family::Reason, "%s deviceID = %s");
inline constexpr auto GetJobContacts =
    calls::Row(contract::member::GetJobContacts, calls::Family::Reason, "%s");
// Name only; neither the ids nor the contact index are logged.
inline constexpr auto GetJobContact =
    calls::Row(contract::member::GetJobContact, calls::Family::Reason, "%s");

// Media items: the records travel after the texts ("sssssbibibii", "ssbibibii").
inline constexpr auto AddVideoMediaItem =
    calls::Row("AddVideoMediaItem", contract::member::AddVideoMedia, calls::Family::Media, "%s");
// The first string names the wrapper, because the contract member AddDruvetMedia has a different
// name.
inline constexpr auto AddDruvetMediaItem =
    calls::Row("AddDruvetMediaItem", contract::member::AddDruvetMedia, calls::Family::Media, "%s");
// Wrapper name given separately from the member AddAutologMedia, as for the other add rows.
inline constexpr auto AddAutologMediaItem =
    calls::Row("AddAutologMediaItem", contract::member::AddAutologMedia, calls::Family::Media, "%s");
// The only add row with its own call-failure text, carrying r and a reason in place of the
// family's text.
inline constexpr auto AddSnapshotMediaItem =
    calls::Row("AddSnapshotMediaItem", contract::member::AddSnapshotMedia, calls::Family::Media, "%s")
        .CallFailed(
            "libhaldor::JobsManager::AddSnapshotMediaItemm: sd_bus_call_method failed r = %d reason: %s");
// Media family with no format argument.
inline constexpr auto UpdateMediaFileSizes =
    calls::Row(contract::member::UpdateMediaFileSizes, calls::Family::Media);
// The id is copied whatever the code; a code other than 0 has a line of its own.
inline constexpr auto GetMediaID = calls::Row(contract::member::GetMediaID, calls::Family::Media, "%s")
                                       .Code(calls::Named(LOG_ERR, "%s: Return code %s"));
// Message family: the device, job and media ids are all logged.
inline constexpr auto DeleteMediaItem = calls::Row(contract::member::DeleteMediaItem, calls::Family::Message,
                                                   "%s deviceID = %s. jobID = %s. mediaID = %s");
// The three ids fill the slots; the returned result is not logged.
inline constexpr auto GetMediaItem = calls::Row(contract::member::GetMediaItem, calls::Family::Message,
                                                "%s deviceID = %s. jobID = %s. mediaID = %s");
// The code, the folder, the file-name stem.
inline constexpr auto GetNewMediaPathComponents =
    calls::Row(contract::member::GetNewMediaPathComponents, calls::Family::Message, "%s")
        .ReadFailed(clients::Labelled("%s: failed reading reply. r = %d."));
// Reason family for the media text setters. Only the three ids are logged, not the new value.
inline constexpr auto SetMediaName = calls::Row(contract::member::SetMediaName, calls::Family::Reason,
                                                "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto SetMediaNotes = calls::Row(contract::member::SetMediaNotes, calls::Family::Reason,
                                                 "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto SetMediaPrivateNotes =
    calls::Row(contract::member::SetMediaPrivateNotes, calls::Family::Reason,
               "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto SetMediaUserData = calls::Row(contract::member::SetMediaUserData, calls::Family::Reason,
                                                    "%s deviceID = %s. jobID = %s. mediaID = %s");
// The media getters share the setters' three-id format.
inline constexpr auto GetMediaName = calls::Row(contract::member::GetMediaName, calls::Family::Reason,
                                                "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetMediaNotes = calls::Row(contract::member::GetMediaNotes, calls::Family::Reason,
                                                 "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetMediaPrivateNotes =
    calls::Row(contract::member::GetMediaPrivateNotes, calls::Family::Reason,
               "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetMediaUserData = calls::Row(contract::member::GetMediaUserData, calls::Family::Reason,
                                                    "%s deviceID = %s. jobID = %s. mediaID = %s");
// The flag is written whatever the code, and no code is logged.
inline constexpr auto GetMediaIsIncludedInReport =
    calls::Row(contract::member::GetMediaIsIncludedInReport, calls::Family::Reason,
               "%s deviceID = %s. jobID = %s. mediaID = %s")
        .Code(nullptr);
// The flag travels as the int32 0 or 1.
inline constexpr auto SetMediaIsIncludedInReport =
    calls::Row(contract::member::SetMediaIsIncludedInReport, calls::Family::Reason,
               "%s deviceID = %s. jobID = %s. mediaID = %s");
// The daemon's code goes to a debug-level line of its own with this format.
inline constexpr auto GetJobMediaCounts =
    calls::Row(contract::member::GetJobMediaCounts, calls::Family::Message, "%s deviceID = %s. jobID = %s")
        .Code(calls::Named(LOG_DEBUG, "%s: returnCode: %s"));
// Wrapper name given because the member is CurrentJobMediaCounts. Only the name is logged, and the
// code goes to debug as for GetJobMediaCounts.
inline constexpr auto GetCurrentJobMediaCounts =
    calls::Row("GetCurrentJobMediaCounts", contract::member::CurrentJobMediaCounts, calls::Family::Message,
               "%s")
        .Code(calls::Named(LOG_DEBUG, "%s: returnCode: %s"));

// Not a method row but a property of the root object, the one GetTargetDeviceID reads.
inline constexpr auto TargetDeviceID = calls::kRoot.Property(contract::TargetDeviceID);

}  // namespace rows

// The client of the jobs daemon. Static members call the service on a connection of their own;
// the daemon's return code comes back through `code` (0 for success) and is the caller's to
// judge: a wrapper's own result is negative only when a step of the call failed, and its outputs
// are then left as they were. An instance on the daemon's event loop turns the service's
// object-manager and property signals into the three signals below once it listens.
class JobsManagerDaemonDbusHandler : public Korrin::DbusListener {
public:
    // The instance works on `loop`. Being explicit stops a bare loop pointer from converting into
    // a handler.
    explicit JobsManagerDaemonDbusHandler(sd_event* loop);
    // Overrides the virtual destructor of Korrin::DbusListener, so deleting through a base pointer
    // is allowed.
    ~JobsManagerDaemonDbusHandler() override;

    // Subscribes the three signals one by one; 0, or the combined result after a failure (the
    // instance is then disconnected).
    int Listen();
    // What Listen logs when it fails (the first subscription's text has no blank after the colon).
    static const clients::ListenFailureLog& ListenTexts();

    // A device object of the service appeared, with its properties.
    sigc::signal<void, const std::string&, sdbus_utils::PropertyMap&> InterfaceAddedSignal;
    // An object of the service went away.
    sigc::signal<void, const std::string&> InterfaceRemovedSignal;
    // Properties of the root interface or of a device object changed.
    sigc::signal<void, const std::string&, sdbus_utils::PropertyMap&> PropertiesChangedSignal;

    // The handlers the subscriptions call with each signal's arguments decoded.
    //
    // InterfacesAdded: hands each interface the object gained to InterfaceAddedHandler.
    void InterfacesAddedCallback(const Korrin::ObjectPath& object, clients::InterfaceProperties interfaces);
    // InterfacesRemoved: the object goes to InterfaceRemovedHandler, whatever interfaces it lost.
    void InterfacesRemovedCallback(const Korrin::ObjectPath& object);
    // InterfaceAddedSignal for the device interface; any other interface is skipped.
    void InterfaceAddedHandler(const std::string& objectPath, const std::string& interface,
                               sdbus_utils::PropertyMap& properties);
    // Passes the object's path to InterfaceRemovedSignal. There is no interface to filter by,
    // unlike the added handler.
    void InterfaceRemovedHandler(const std::string& objectPath);
    // PropertiesChangedSignal for the changes of the root interface or of the device interface,
    // with the path of the object that sent them; other interfaces are ignored.
    void PropertiesChangedHandler(const Korrin::SignalOrigin& origin, const std::string& interface,
                                  sdbus_utils::PropertyMap changes);

    // The text of a return code, or "Unknown error code".
    static std::string ReturnCodeToString(int32_t code);
    // The storage daemon's device id of the device holding `fileName` (the device's object path
    // without the storage root path and its "/"); 0, or -1 when no device holds it.
    static int GetDeviceIdFromFilename(const std::string& fileName, std::string& deviceID);
    // The property TargetDeviceID; its result, nothing logged.
    static int GetTargetDeviceID(std::string& deviceID);

    // Jobs.
    static int SetTargetDeviceID(const std::string& deviceID, int32_t& code);
    // Takes only a device id; the row logs it.
    static int CancelCMD(const std::string& deviceID, int32_t& code);
    // Device id in, daemon code out, nothing else returned.
    static int FindJobs(const std::string& deviceID, int32_t& code);
    // Same inputs and outputs as FindJobs.
    static int ConvertJobs(const std::string& deviceID, int32_t& code);
    // Three unnamed texts, none of them logged. The int result reports failed steps only.
    static int MoveJob(const std::string& text1, const std::string& text2, const std::string& text3,
                       int32_t& code);
    // Same three texts as MoveJob, none logged.
    static int CopyJob(const std::string& text1, const std::string& text2, const std::string& text3,
                       int32_t& code);
    // Both ids are logged before the daemon's code comes back.
    static int DeleteJob(const std::string& deviceID, const std::string& jobID, int32_t& code);
    static int DeleteAllJobs(const std::string& deviceID, int32_t& code);
    // The ids travel as a list beside the device id. Only the device id appears in the log.
    static int DeleteJobList(const std::string& deviceID, const std::vector<std::string>& jobIDs,
                             int32_t& code);
    // Source device first, destination second, as in the row's format.
    static int MoveAllJobs(const std::string& srcDeviceID, const std::string& destDeviceID, int32_t& code);
    static int CopyAllJobs(const std::string& srcDeviceID, const std::string& destDeviceID, int32_t& code);
    // Like MoveAllJobs, plus a list of job ids that is not logged.
    static int MoveJobList(const std::string& srcDeviceID, const std::string& destDeviceID,
                           const std::vector<std::string>& jobIDs, int32_t& code);
    // Same argument order as MoveJobList.
    static int CopyJobList(const std::string& srcDeviceID, const std::string& destDeviceID,
                           const std::vector<std::string>& jobIDs, int32_t& code);
    // Its wrapper order is the one that differs from the member's. matchMode takes a key of
    // SearchMatchModeTable: 0, 1 or 2.
    static int SearchJobs(const std::string& text1, const std::string& text2, const uint8_t& matchMode,
                          const bool& flag, const uint16_t& number, int32_t& code);
    // The reply's text lands in `result` only when every step succeeds.
    static int GetSearchResults(const std::string& text, const uint16_t& number1, const uint16_t& number2,
                                int32_t& code, std::string& result);
    // One text in, one text out, plus the daemon's code.
    static int GetSearchStats(const std::string& text, int32_t& code, std::string& result);
    // Two bytes and two 16-bit numbers follow the text. A failed call logs r with its own text.
    static int GetJobList(const std::string& text, const uint8_t& byte1, const uint8_t& byte2,
                          const uint16_t& number1, const uint16_t& number2, int32_t& code,
                          std::string& result);
    // Same inputs and outputs as GetSearchStats.
    static int GetJobListStats(const std::string& text, int32_t& code, std::string& result);
    // The reply's first text replaces the caller's device id.
    static int CreateJob(std::string& deviceID, const std::string& jobName, int32_t& code,
                         std::string& jobID);
    // The device id is taken by non-const reference, as in CreateJob, so the wrapper may write it.
    static int OpenJob(std::string& deviceID, const std::string& jobID, int32_t& code, std::string& text);
    // No inputs; the code and one text come back.
    static int CloseJob(int32_t& code, std::string& result);
    // No code parameter: only the int result tells whether the call worked.
    static int GetCurrentJobID(std::string& jobID);
    // Empties deviceID before it calls.
    static int GetCurrentJobDeviceID(std::string& deviceID);
    // Both ids are logged; the job's text returns in `result`.
    static int GetJob(const std::string& deviceID, const std::string& jobID, int32_t& code,
                      std::string& result);
    // The path and the code are logged after the read, through the row's AfterRead text.
    static int GetJobFolderPath(const std::string& deviceID, const std::string& jobID, int32_t& code,
                                std::string& folderPath);
    static int GetJobName(const std::string& deviceID, const std::string& jobID, int32_t& code,
                          std::string& result);
    static int GetJobNotes(const std::string& deviceID, const std::string& jobID, int32_t& code,
                           std::string& result);
    static int GetJobPrivateNotes(const std::string& deviceID, const std::string& jobID, int32_t& code,
                                  std::string& result);
    static int GetJobUserData(const std::string& deviceID, const std::string& jobID, int32_t& code,
                              std::string& result);
    // The new name is logged along with both ids.
    static int SetJobName(const std::string& deviceID, const std::string& jobID, const std::string& name,
                          int32_t& code);
    static int SetJobNotes(const std::string& deviceID, const std::string& jobID, const std::string& notes,
                           int32_t& code);
    static int SetJobPrivateNotes(const std::string& deviceID, const std::string& jobID,
                                  const std::string& notes, int32_t& code);
    static int SetJobUserData(const std::string& deviceID, const std::string& jobID,
                              const std::string& userData, int32_t& code);
    // The flag comes back as a bool and is left as it was when a step fails.
    static int GetJobLocked(const std::string& deviceID, const std::string& jobID, int32_t& code,
                            bool& locked);
    // Only the ids are logged, not the flag.
    static int SetJobLocked(const std::string& deviceID, const std::string& jobID, const bool& locked,
                            int32_t& code);

    // Address, customer and contacts.
    static int SetJobAddress(const std::string& deviceID, const std::string& jobID,
                             const std::string& address, int32_t& code);
    // Takes no address; only the two ids are sent.
    static int ClearJobAddress(const std::string& deviceID, const std::string& jobID, int32_t& code);
    static int GetJobAddress(const std::string& deviceID, const std::string& jobID, int32_t& code,
                             std::string& result);
    static int SetJobCustomer(const std::string& deviceID, const std::string& jobID,
                              const std::string& customer, int32_t& code);
    static int ClearJobCustomer(const std::string& deviceID, const std::string& jobID, int32_t& code);
    static int GetJobCustomer(const std::string& deviceID, const std::string& jobID, int32_t& code,
                              std::string& result);
    // Besides the code, the reply yields a uint8_t index. A failed reply read logs r with the
    // row's own text.
    static int AddJobContact(const std::string& deviceID, const std::string& jobID,
                             const std::string& contact, int32_t& code, uint8_t& index);
    static int UpdateJobContact(const std::string& deviceID, const std::string& jobID,
                                const std::string& contact, int32_t& code);
    // The index goes by value, a uint8_t like the one AddJobContact returns.
    static int RemoveJobContact(const std::string& deviceID, const std::string& jobID, uint8_t index,
                                int32_t& code);
    // Logs the device id only.
    static int RemoveJobContacts(const std::string& deviceID, const std::string& jobID, int32_t& code);
    static int GetJobContacts(const std::string& deviceID, const std::string& jobID, int32_t& code,
                              std::string& result);
    // Selects one contact by its uint8_t index.
    static int GetJobContact(const std::string& deviceID, const std::string& jobID, uint8_t index,
                             int32_t& code, std::string& result);

    // Media items. The first text of an add call is the label of the capture, then the media
    // file's path, then (recordings only) the recovery file's path, the thumbnail's and a fifth
    // text; the angles and the distance follow.
    static int AddVideoMediaItem(const std::string& label, const std::string& videoPath,
                                 const std::string& recoveryPath, const std::string& snapshotPath,
                                 const std::string& text5, const cameraAngles_t& angles,
                                 const reelDistance_t& distance, int32_t& code);
    // Same layout as AddVideoMediaItem, with a druvet file path second.
    static int AddDruvetMediaItem(const std::string& label, const std::string& druvetPath,
                                  const std::string& recoveryPath, const std::string& snapshotPath,
                                  const std::string& text5, const cameraAngles_t& angles,
                                  const reelDistance_t& distance, int32_t& code);
    // Same layout as AddVideoMediaItem, with an autolog file path second.
    static int AddAutologMediaItem(const std::string& label, const std::string& autologPath,
                                   const std::string& recoveryPath, const std::string& snapshotPath,
                                   const std::string& text5, const cameraAngles_t& angles,
                                   const reelDistance_t& distance, int32_t& code);
    // No recovery path and no fifth text, so the reply carries "ssbibibii": two texts, then the
    // angles and the distance.
    static int AddSnapshotMediaItem(const std::string& label, const std::string& snapshotPath,
                                    const cameraAngles_t& angles, const reelDistance_t& distance,
                                    int32_t& code);
    // Media family with a path and no log format.
    static int UpdateMediaFileSizes(const std::string& mediaPath, int32_t& code);
    // The id is copied whatever the code.
    static int GetMediaID(const std::string& mediaPath, int32_t& code, std::string& mediaID);
    // All three ids are logged by the Message row.
    static int DeleteMediaItem(const std::string& deviceID, const std::string& jobID,
                               const std::string& mediaID, int32_t& code);
    // The item comes back as one text.
    static int GetMediaItem(const std::string& deviceID, const std::string& jobID, const std::string& mediaID,
                            int32_t& code, std::string& result);
    // Code 7: there is no current job.
    static int GetNewMediaPathComponents(int32_t& code, std::string& folder, std::string& fileNameStem);
    // Only the three ids are logged; the name is not.
    static int SetMediaName(const std::string& deviceID, const std::string& jobID, const std::string& mediaID,
                            const std::string& name, int32_t& code);
    static int SetMediaNotes(const std::string& deviceID, const std::string& jobID,
                             const std::string& mediaID, const std::string& notes, int32_t& code);
    static int SetMediaPrivateNotes(const std::string& deviceID, const std::string& jobID,
                                    const std::string& mediaID, const std::string& notes, int32_t& code);
    static int SetMediaUserData(const std::string& deviceID, const std::string& jobID,
                                const std::string& mediaID, const std::string& userData, int32_t& code);
    static int GetMediaName(const std::string& deviceID, const std::string& jobID, const std::string& mediaID,
                            int32_t& code, std::string& result);
    static int GetMediaNotes(const std::string& deviceID, const std::string& jobID,
                             const std::string& mediaID, int32_t& code, std::string& result);
    static int GetMediaPrivateNotes(const std::string& deviceID, const std::string& jobID,
                                    const std::string& mediaID, int32_t& code, std::string& result);
    static int GetMediaUserData(const std::string& deviceID, const std::string& jobID,
                                const std::string& mediaID, int32_t& code, std::string& result);
    // The flag is written whatever the code.
    static int GetMediaIsIncludedInReport(const std::string& deviceID, const std::string& jobID,
                                          const std::string& mediaID, int32_t& code, bool& included);
    // The flag is sent as an int32, 1 for true and 0 for false.
    static int SetMediaIsIncludedInReport(const std::string& deviceID, const std::string& jobID,
                                          const std::string& mediaID, const bool& included, int32_t& code);
    // Each of the five counts keeps the low 16 bits of its int32. For example, 70000 is stored as
    // 70000 − 65536 = 4464.
    static int GetJobMediaCounts(const std::string& deviceID, const std::string& jobID, int32_t& code,
                                 mediaCounts_t& counts);
    // No ids: the daemon's current job is counted, and the code is logged at debug level.
    static int GetCurrentJobMediaCounts(int32_t& code, mediaCounts_t& counts);
};

}  // namespace JobsManagerD
