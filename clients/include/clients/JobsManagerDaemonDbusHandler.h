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
#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"

namespace JobsManagerD {

// The jobs daemon's return codes and their texts (30 entries, 0 "Succeeded"), built once per
// program before main and never changed.
extern const std::map<int32_t, std::string> ReturnCodeTable;
// The match modes of SearchJobs: 0 "contains", 1 "startsWith", 2 "exactly".
extern const std::map<uint8_t, std::string> SearchMatchModeTable;

// The call rows of every wrapper, named as the wrapper; see JobsCallTable.h. The argument types
// are in the member's order, which is the wrapper's except for SearchJobs.
namespace rows {
using S = std::string;
using Ids = std::vector<std::string>;
namespace reply = calls::reply;

inline constexpr auto SetTargetDeviceID = calls::Row<clients::In<S>, reply::Code>(
    "SetTargetDeviceID", contract::member::kSetTargetDeviceID, calls::Family::Message, "%s deviceID = %s");
inline constexpr auto CancelCMD = calls::Row<clients::In<S>, reply::Code>(
    "CancelCMD", contract::member::kCancelCMD, calls::Family::Message, "%s deviceID = %s");
inline constexpr auto FindJobs = calls::Row<clients::In<S>, reply::Code>(
    "FindJobs", contract::member::kFindJobs, calls::Family::MessageShort, "%s deviceID = %s");
inline constexpr auto ConvertJobs = calls::Row<clients::In<S>, reply::Code>(
    "ConvertJobs", contract::member::kConvertJobs, calls::Family::MessageShort, "%s deviceID = %s");
inline constexpr auto MoveJob = calls::Row<clients::In<S, S, S>, reply::Code>(
    "MoveJob", contract::member::kMoveJob, calls::Family::Message, "%s");
inline constexpr auto CopyJob = calls::Row<clients::In<S, S, S>, reply::Code>(
    "CopyJob", contract::member::kCopyJob, calls::Family::Message, "%s");
inline constexpr auto DeleteJob = calls::Row<clients::In<S, S>, reply::Code>(
    "DeleteJob", contract::member::kDeleteJob, calls::Family::Message, "%s deviceID = %s. jobID = %s");
inline constexpr auto DeleteAllJobs = calls::Row<clients::In<S>, reply::Code>(
    "DeleteAllJobs", contract::member::kDeleteAllJobs, calls::Family::Message, "%s deviceID = %s");
inline constexpr auto DeleteJobList = calls::Row<clients::In<S, Ids>, reply::Code>(
    "DeleteJobList", contract::member::kDeleteJobList, calls::Family::List, "%s deviceID = %s");
inline constexpr auto MoveAllJobs = calls::Row<clients::In<S, S>, reply::Code>(
    "MoveAllJobs", contract::member::kMoveAllJobs, calls::Family::Message,
    "%s src_deviceID = %s, dest_deviceID = %s");
inline constexpr auto CopyAllJobs = calls::Row<clients::In<S, S>, reply::Code>(
    "CopyAllJobs", contract::member::kCopyAllJobs, calls::Family::Message,
    "%s src_deviceID = %s, dest_deviceID = %s");
inline constexpr auto MoveJobList = calls::Row<clients::In<S, S, Ids>, reply::Code>(
    "MoveJobList", contract::member::kMoveJobList, calls::Family::List,
    "%s src_deviceID = %s, dest_deviceID = %s");
inline constexpr auto CopyJobList = calls::Row<clients::In<S, S, Ids>, reply::Code>(
    "CopyJobList", contract::member::kCopyJobList, calls::Family::List,
    "%s src_deviceID = %s, dest_deviceID = %s");
inline constexpr auto SearchJobs = calls::Row<clients::In<S, S, uint8_t, uint16_t, bool>, reply::Code>(
    "SearchJobs", contract::member::kSearchJobs, calls::Family::ReasonShort, "%s");
inline constexpr auto GetSearchResults = calls::Row<clients::In<S, uint16_t, uint16_t>, reply::CodeText>(
    "GetSearchResults", contract::member::kGetSearchResults, calls::Family::ReasonShort, "%s");
inline constexpr auto GetSearchStats = calls::Row<clients::In<S>, reply::CodeText>(
    "GetSearchStats", contract::member::kGetSearchStats, calls::Family::MessageShort);
inline constexpr auto GetJobList =
    calls::Row<clients::In<S, uint8_t, uint8_t, uint16_t, uint16_t>, reply::CodeText>(
        "GetJobList", contract::member::kGetJobList, calls::Family::Message)
        .CallFailed(clients::Labelled("%s: sd_bus_call_method failed r = %d, message = %sn"));
inline constexpr auto GetJobListStats = calls::Row<clients::In<S>, reply::CodeText>(
    "GetJobListStats", contract::member::kGetJobListStats, calls::Family::MessageShort);
inline constexpr auto CreateJob = calls::Row<clients::In<S, S>, reply::CodeTexts>(
    "CreateJob", contract::member::kCreateJob, calls::Family::Message, "%s deviceID = %s. jobName = %s");
inline constexpr auto OpenJob = calls::Row<clients::In<S, S>, reply::CodeTexts>(
    "OpenJob", contract::member::kOpenJob, calls::Family::Message, "%s deviceID = %s. jobID = %s");
inline constexpr auto CloseJob = calls::Row<clients::In<>, reply::CodeText>(
    "CloseJob", contract::member::kCloseJob, calls::Family::Message, "%s");
inline constexpr auto GetCurrentJobID = calls::Row<clients::In<>, reply::Text>(
    "GetCurrentJobID", contract::member::kGetCurrentJobID, calls::Family::Message, "%s");
inline constexpr auto GetCurrentJobDeviceID = calls::Row<clients::In<>, reply::Text>(
    "GetCurrentJobDeviceID", contract::member::kGetCurrentJobDeviceID, calls::Family::Message, "%s");
inline constexpr auto GetJob = calls::Row<clients::In<S, S>, reply::CodeText>(
    "GetJob", contract::member::kGetJob, calls::Family::Message, "%s deviceID = %s. jobID = %s");
inline constexpr auto GetJobFolderPath =
    calls::Row<clients::In<S, S>, reply::CodeText>("GetJobFolderPath", contract::member::kGetJobFolderPath,
                                                   calls::Family::Message, "%s deviceID = %s. jobID = %s")
        .AfterRead("libhaldor::JobsManager::GetJobFolderPath:jobFolderPath: %s ; returnCode: %s");
inline constexpr auto GetJobName = calls::Row<clients::In<S, S>, reply::CodeText>(
    "GetJobName", contract::member::kGetJobName, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto GetJobNotes = calls::Row<clients::In<S, S>, reply::CodeText>(
    "GetJobNotes", contract::member::kGetJobNotes, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto GetJobPrivateNotes = calls::Row<clients::In<S, S>, reply::CodeText>(
    "GetJobPrivateNotes", contract::member::kGetJobPrivateNotes, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s.");
inline constexpr auto GetJobUserData =
    calls::Row<clients::In<S, S>, reply::CodeText>("GetJobUserData", contract::member::kGetJobUserData,
                                                   calls::Family::Reason, "%s deviceID = %s. jobID = %s.");
inline constexpr auto SetJobName = calls::Row<clients::In<S, S, S>, reply::Code>(
    "SetJobName", contract::member::kSetJobName, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. name = %s");
inline constexpr auto SetJobNotes = calls::Row<clients::In<S, S, S>, reply::Code>(
    "SetJobNotes", contract::member::kSetJobNotes, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto SetJobPrivateNotes =
    calls::Row<clients::In<S, S, S>, reply::Code>("SetJobPrivateNotes", contract::member::kSetJobPrivateNotes,
                                                  calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto SetJobUserData =
    calls::Row<clients::In<S, S, S>, reply::Code>("SetJobUserData", contract::member::kSetJobUserData,
                                                  calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto GetJobLocked = calls::Row<clients::In<S, S>, reply::CodeFlag>(
    "GetJobLocked", contract::member::kGetJobLocked, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto SetJobLocked = calls::Row<clients::In<S, S, bool>, reply::Code>(
    "SetJobLocked", contract::member::kSetJobLocked, calls::Family::Reason, "%s deviceID = %s. jobID = %s");
inline constexpr auto SetJobAddress = calls::Row<clients::In<S, S, S>, reply::Code>(
    "SetJobAddress", contract::member::kSetJobAddress, calls::Family::Reason, "%s");
inline constexpr auto ClearJobAddress = calls::Row<clients::In<S, S>, reply::Code>(
    "ClearJobAddress", contract::member::kClearJobAddress, calls::Family::Reason, "%s");
inline constexpr auto GetJobAddress = calls::Row<clients::In<S, S>, reply::CodeText>(
    "GetJobAddress", contract::member::kGetJobAddress, calls::Family::Reason, "%s deviceID = %s");
inline constexpr auto SetJobCustomer = calls::Row<clients::In<S, S, S>, reply::Code>(
    "SetJobCustomer", contract::member::kSetJobCustomer, calls::Family::Reason, "%s");
inline constexpr auto ClearJobCustomer = calls::Row<clients::In<S, S>, reply::Code>(
    "ClearJobCustomer", contract::member::kClearJobCustomer, calls::Family::Reason, "%s");
inline constexpr auto GetJobCustomer = calls::Row<clients::In<S, S>, reply::CodeText>(
    "GetJobCustomer", contract::member::kGetJobCustomer, calls::Family::Reason, "%s deviceID = %s");
inline constexpr auto AddJobContact =
    calls::Row<clients::In<S, S, S>, reply::CodeByte>("AddJobContact", contract::member::kAddJobContact,
                                                      calls::Family::Reason, "%s")
        .ReadFailed(clients::Labelled("%s: sd_bus_message_read failed r = %d"));
inline constexpr auto UpdateJobContact = calls::Row<clients::In<S, S, S>, reply::Code>(
    "UpdateJobContact", contract::member::kUpdateJobContact, calls::Family::Reason, "%s");
inline constexpr auto RemoveJobContact = calls::Row<clients::In<S, S, uint8_t>, reply::Code>(
    "RemoveJobContact", contract::member::kRemoveJobContact, calls::Family::Reason, "%s");
inline constexpr auto RemoveJobContacts = calls::Row<clients::In<S, S>, reply::Code>(
    "RemoveJobContacts", contract::member::kRemoveJobContacts, calls::Family::Reason, "%s deviceID = %s");
inline constexpr auto GetJobContacts = calls::Row<clients::In<S, S>, reply::CodeText>(
    "GetJobContacts", contract::member::kGetJobContacts, calls::Family::Reason, "%s");
inline constexpr auto GetJobContact = calls::Row<clients::In<S, S, uint8_t>, reply::CodeText>(
    "GetJobContact", contract::member::kGetJobContact, calls::Family::Reason, "%s");

// Media items: the records travel after the texts ("sssssbibibii", "ssbibibii").
using Angles = cameraAngles_t;
using Distance = reelDistance_t;
inline constexpr auto AddVideoMediaItem =
    calls::Row<clients::In<S, S, S, S, S, Angles, Distance>, reply::Code>(
        "AddVideoMediaItem", contract::member::kAddVideoMedia, calls::Family::Media, "%s");
inline constexpr auto AddDruvetMediaItem =
    calls::Row<clients::In<S, S, S, S, S, Angles, Distance>, reply::Code>(
        "AddDruvetMediaItem", contract::member::kAddDruvetMedia, calls::Family::Media, "%s");
inline constexpr auto AddAutologMediaItem =
    calls::Row<clients::In<S, S, S, S, S, Angles, Distance>, reply::Code>(
        "AddAutologMediaItem", contract::member::kAddAutologMedia, calls::Family::Media, "%s");
inline constexpr auto AddSnapshotMediaItem =
    calls::Row<clients::In<S, S, Angles, Distance>, reply::Code>(
        "AddSnapshotMediaItem", contract::member::kAddSnapshotMedia, calls::Family::Media, "%s")
        .CallFailed(
            "libhaldor::JobsManager::AddSnapshotMediaItemm: sd_bus_call_method failed r = %d reason: %s");
inline constexpr auto UpdateMediaFileSizes = calls::Row<clients::In<S>, reply::Code>(
    "UpdateMediaFileSizes", contract::member::kUpdateMediaFileSizes, calls::Family::Media);
// The id is copied whatever the code; a code other than 0 has a line of its own.
inline constexpr auto GetMediaID =
    calls::Row<clients::In<S>, reply::CodeText>("GetMediaID", contract::member::kGetMediaID,
                                                calls::Family::Media, "%s")
        .Code(calls::Named(LOG_ERR, "%s: Return code %s"));
inline constexpr auto DeleteMediaItem = calls::Row<clients::In<S, S, S>, reply::Code>(
    "DeleteMediaItem", contract::member::kDeleteMediaItem, calls::Family::Message,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetMediaItem = calls::Row<clients::In<S, S, S>, reply::CodeText>(
    "GetMediaItem", contract::member::kGetMediaItem, calls::Family::Message,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
// The code, the folder, the file-name stem.
inline constexpr auto GetNewMediaPathComponents =
    calls::Row<clients::In<>, reply::CodeTexts>("GetNewMediaPathComponents",
                                                contract::member::kGetNewMediaPathComponents,
                                                calls::Family::Message, "%s")
        .ReadFailed(clients::Labelled("%s: failed reading reply. r = %d."));
inline constexpr auto SetMediaName = calls::Row<clients::In<S, S, S, S>, reply::Code>(
    "SetMediaName", contract::member::kSetMediaName, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto SetMediaNotes = calls::Row<clients::In<S, S, S, S>, reply::Code>(
    "SetMediaNotes", contract::member::kSetMediaNotes, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto SetMediaPrivateNotes = calls::Row<clients::In<S, S, S, S>, reply::Code>(
    "SetMediaPrivateNotes", contract::member::kSetMediaPrivateNotes, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto SetMediaUserData = calls::Row<clients::In<S, S, S, S>, reply::Code>(
    "SetMediaUserData", contract::member::kSetMediaUserData, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetMediaName = calls::Row<clients::In<S, S, S>, reply::CodeText>(
    "GetMediaName", contract::member::kGetMediaName, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetMediaNotes = calls::Row<clients::In<S, S, S>, reply::CodeText>(
    "GetMediaNotes", contract::member::kGetMediaNotes, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetMediaPrivateNotes = calls::Row<clients::In<S, S, S>, reply::CodeText>(
    "GetMediaPrivateNotes", contract::member::kGetMediaPrivateNotes, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetMediaUserData = calls::Row<clients::In<S, S, S>, reply::CodeText>(
    "GetMediaUserData", contract::member::kGetMediaUserData, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
// The flag is written whatever the code, and no code is logged.
inline constexpr auto GetMediaIsIncludedInReport =
    calls::Row<clients::In<S, S, S>, reply::CodeNumber>(
        "GetMediaIsIncludedInReport", contract::member::kGetMediaIsIncludedInReport, calls::Family::Reason,
        "%s deviceID = %s. jobID = %s. mediaID = %s")
        .Code(nullptr);
// The flag travels as the int32 0 or 1.
inline constexpr auto SetMediaIsIncludedInReport = calls::Row<clients::In<S, S, S, int32_t>, reply::Code>(
    "SetMediaIsIncludedInReport", contract::member::kSetMediaIsIncludedInReport, calls::Family::Reason,
    "%s deviceID = %s. jobID = %s. mediaID = %s");
inline constexpr auto GetJobMediaCounts = calls::Row<clients::In<S, S>, reply::CodeCounts>(
                                              "GetJobMediaCounts", contract::member::kGetJobMediaCounts,
                                              calls::Family::Message, "%s deviceID = %s. jobID = %s")
                                              .Code(calls::Named(LOG_DEBUG, "%s: returnCode: %s"));
inline constexpr auto GetCurrentJobMediaCounts =
    calls::Row<clients::In<>, reply::CodeCounts>(
        "GetCurrentJobMediaCounts", contract::member::kCurrentJobMediaCounts, calls::Family::Message, "%s")
        .Code(calls::Named(LOG_DEBUG, "%s: returnCode: %s"));

inline constexpr auto TargetDeviceID = calls::kRoot.Property<std::string>(contract::kTargetDeviceID);

}  // namespace rows

// The client of the jobs daemon. Static members call the service on a connection of their own;
// the daemon's return code comes back through `code` (0 for success) and is the caller's to
// judge: a wrapper's own result is negative only when a step of the call failed, and its outputs
// are then left as they were. An instance on the daemon's event loop turns the service's
// object-manager and property signals into the three signals below once it listens.
class JobsManagerDaemonDbusHandler : public Korrin::DbusListener {
public:
    explicit JobsManagerDaemonDbusHandler(sd_event* loop);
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

    // The text of a return code, or "Unknown error code".
    static std::string ReturnCodeToString(int32_t code);
    // The storage daemon's device id of the device holding `fileName` (the device's object path
    // without the storage root path and its "/"); 0, or -1 when no device holds it.
    static int GetDeviceIdFromFilename(const std::string& fileName, std::string& deviceID);
    // The property TargetDeviceID; its result, nothing logged.
    static int GetTargetDeviceID(std::string& deviceID);

    // Jobs.
    static int SetTargetDeviceID(const std::string& deviceID, int32_t& code);
    static int CancelCMD(const std::string& deviceID, int32_t& code);
    static int FindJobs(const std::string& deviceID, int32_t& code);
    static int ConvertJobs(const std::string& deviceID, int32_t& code);
    static int MoveJob(const std::string& text1, const std::string& text2, const std::string& text3,
                       int32_t& code);
    static int CopyJob(const std::string& text1, const std::string& text2, const std::string& text3,
                       int32_t& code);
    static int DeleteJob(const std::string& deviceID, const std::string& jobID, int32_t& code);
    static int DeleteAllJobs(const std::string& deviceID, int32_t& code);
    static int DeleteJobList(const std::string& deviceID, const std::vector<std::string>& jobIDs,
                             int32_t& code);
    static int MoveAllJobs(const std::string& srcDeviceID, const std::string& destDeviceID, int32_t& code);
    static int CopyAllJobs(const std::string& srcDeviceID, const std::string& destDeviceID, int32_t& code);
    static int MoveJobList(const std::string& srcDeviceID, const std::string& destDeviceID,
                           const std::vector<std::string>& jobIDs, int32_t& code);
    static int CopyJobList(const std::string& srcDeviceID, const std::string& destDeviceID,
                           const std::vector<std::string>& jobIDs, int32_t& code);
    static int SearchJobs(const std::string& text1, const std::string& text2, const uint8_t& matchMode,
                          const bool& flag, const uint16_t& number, int32_t& code);
    static int GetSearchResults(const std::string& text, const uint16_t& number1, const uint16_t& number2,
                                int32_t& code, std::string& result);
    static int GetSearchStats(const std::string& text, int32_t& code, std::string& result);
    static int GetJobList(const std::string& text, const uint8_t& byte1, const uint8_t& byte2,
                          const uint16_t& number1, const uint16_t& number2, int32_t& code,
                          std::string& result);
    static int GetJobListStats(const std::string& text, int32_t& code, std::string& result);
    // The reply's first text replaces the caller's device id.
    static int CreateJob(std::string& deviceID, const std::string& jobName, int32_t& code,
                         std::string& jobID);
    static int OpenJob(std::string& deviceID, const std::string& jobID, int32_t& code, std::string& text);
    static int CloseJob(int32_t& code, std::string& result);
    static int GetCurrentJobID(std::string& jobID);
    // Empties deviceID before it calls.
    static int GetCurrentJobDeviceID(std::string& deviceID);
    static int GetJob(const std::string& deviceID, const std::string& jobID, int32_t& code,
                      std::string& result);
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
    static int SetJobName(const std::string& deviceID, const std::string& jobID, const std::string& name,
                          int32_t& code);
    static int SetJobNotes(const std::string& deviceID, const std::string& jobID, const std::string& notes,
                           int32_t& code);
    static int SetJobPrivateNotes(const std::string& deviceID, const std::string& jobID,
                                  const std::string& notes, int32_t& code);
    static int SetJobUserData(const std::string& deviceID, const std::string& jobID,
                              const std::string& userData, int32_t& code);
    static int GetJobLocked(const std::string& deviceID, const std::string& jobID, int32_t& code,
                            bool& locked);
    static int SetJobLocked(const std::string& deviceID, const std::string& jobID, const bool& locked,
                            int32_t& code);

    // Address, customer and contacts.
    static int SetJobAddress(const std::string& deviceID, const std::string& jobID,
                             const std::string& address, int32_t& code);
    static int ClearJobAddress(const std::string& deviceID, const std::string& jobID, int32_t& code);
    static int GetJobAddress(const std::string& deviceID, const std::string& jobID, int32_t& code,
                             std::string& result);
    static int SetJobCustomer(const std::string& deviceID, const std::string& jobID,
                              const std::string& customer, int32_t& code);
    static int ClearJobCustomer(const std::string& deviceID, const std::string& jobID, int32_t& code);
    static int GetJobCustomer(const std::string& deviceID, const std::string& jobID, int32_t& code,
                              std::string& result);
    static int AddJobContact(const std::string& deviceID, const std::string& jobID,
                             const std::string& contact, int32_t& code, uint8_t& index);
    static int UpdateJobContact(const std::string& deviceID, const std::string& jobID,
                                const std::string& contact, int32_t& code);
    static int RemoveJobContact(const std::string& deviceID, const std::string& jobID, uint8_t index,
                                int32_t& code);
    static int RemoveJobContacts(const std::string& deviceID, const std::string& jobID, int32_t& code);
    static int GetJobContacts(const std::string& deviceID, const std::string& jobID, int32_t& code,
                              std::string& result);
    static int GetJobContact(const std::string& deviceID, const std::string& jobID, uint8_t index,
                             int32_t& code, std::string& result);

    // Media items. The first text of an add call is the label of the capture, then the media
    // file's path, then (recordings only) the recovery file's path, the thumbnail's and a fifth
    // text; the angles and the distance follow.
    static int AddVideoMediaItem(const std::string& label, const std::string& videoPath,
                                 const std::string& recoveryPath, const std::string& snapshotPath,
                                 const std::string& text5, const cameraAngles_t& angles,
                                 const reelDistance_t& distance, int32_t& code);
    static int AddDruvetMediaItem(const std::string& label, const std::string& druvetPath,
                                  const std::string& recoveryPath, const std::string& snapshotPath,
                                  const std::string& text5, const cameraAngles_t& angles,
                                  const reelDistance_t& distance, int32_t& code);
    static int AddAutologMediaItem(const std::string& label, const std::string& autologPath,
                                   const std::string& recoveryPath, const std::string& snapshotPath,
                                   const std::string& text5, const cameraAngles_t& angles,
                                   const reelDistance_t& distance, int32_t& code);
    static int AddSnapshotMediaItem(const std::string& label, const std::string& snapshotPath,
                                    const cameraAngles_t& angles, const reelDistance_t& distance,
                                    int32_t& code);
    static int UpdateMediaFileSizes(const std::string& mediaPath, int32_t& code);
    // The id is copied whatever the code.
    static int GetMediaID(const std::string& mediaPath, int32_t& code, std::string& mediaID);
    static int DeleteMediaItem(const std::string& deviceID, const std::string& jobID,
                               const std::string& mediaID, int32_t& code);
    static int GetMediaItem(const std::string& deviceID, const std::string& jobID, const std::string& mediaID,
                            int32_t& code, std::string& result);
    // Code 7: there is no current job.
    static int GetNewMediaPathComponents(int32_t& code, std::string& folder, std::string& fileNameStem);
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
    static int SetMediaIsIncludedInReport(const std::string& deviceID, const std::string& jobID,
                                          const std::string& mediaID, const bool& included, int32_t& code);
    static int GetJobMediaCounts(const std::string& deviceID, const std::string& jobID, int32_t& code,
                                 mediaCounts_t& counts);
    static int GetCurrentJobMediaCounts(int32_t& code, mediaCounts_t& counts);
};

}  // namespace JobsManagerD
