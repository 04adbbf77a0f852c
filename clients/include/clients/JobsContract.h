#pragma once

// The contract of com.velmora.common.JobsManagerDaemon1, the jobs daemon's service, as its client
// and the test stand-in use it: the bus name, the one object every call goes to, the interface of
// its device objects, and the member names. Every method and the property TargetDeviceID are on
// the interface named as the bus. The signatures are the client's call rows'
// (JobsManagerDaemonDbusHandler.h).
namespace JobsManagerD::contract {

constexpr const char* kServiceName = "com.velmora.common.JobsManagerDaemon1";
constexpr const char* kRootPath = "/com/velmora/common/JobsManagerDaemon1";
constexpr const char* kInterface = "com.velmora.common.JobsManagerDaemon1";
constexpr const char* kDeviceInterface = "com.velmora.common.JobsManagerDaemon1.Device";

constexpr const char* kTargetDeviceID = "TargetDeviceID";  // s

// Methods of jobs, contacts, searches, lists and the current job.
namespace member {
constexpr const char* kSetTargetDeviceID = "SetTargetDeviceID";
constexpr const char* kCancelCMD = "CancelCMD";
constexpr const char* kFindJobs = "FindJobs";
constexpr const char* kConvertJobs = "ConvertJobs";
constexpr const char* kMoveJob = "MoveJob";
constexpr const char* kCopyJob = "CopyJob";
constexpr const char* kDeleteJob = "DeleteJob";
constexpr const char* kDeleteAllJobs = "DeleteAllJobs";
constexpr const char* kDeleteJobList = "DeleteJobList";
constexpr const char* kMoveAllJobs = "MoveAllJobs";
constexpr const char* kCopyAllJobs = "CopyAllJobs";
constexpr const char* kMoveJobList = "MoveJobList";
constexpr const char* kCopyJobList = "CopyJobList";
constexpr const char* kSearchJobs = "SearchJobs";
constexpr const char* kGetSearchResults = "GetSearchResults";
constexpr const char* kGetSearchStats = "GetSearchStats";
constexpr const char* kGetJobList = "GetJobList";
constexpr const char* kGetJobListStats = "GetJobListStats";
constexpr const char* kCreateJob = "CreateJob";
constexpr const char* kOpenJob = "OpenJob";
constexpr const char* kCloseJob = "CloseJob";
constexpr const char* kGetCurrentJobID = "GetCurrentJobID";
constexpr const char* kGetCurrentJobDeviceID = "GetCurrentJobDeviceID";
constexpr const char* kGetJob = "GetJob";
constexpr const char* kGetJobFolderPath = "GetJobFolderPath";
constexpr const char* kGetJobName = "GetJobName";
constexpr const char* kGetJobNotes = "GetJobNotes";
constexpr const char* kGetJobPrivateNotes = "GetJobPrivateNotes";
constexpr const char* kGetJobUserData = "GetJobUserData";
constexpr const char* kSetJobName = "SetJobName";
constexpr const char* kSetJobNotes = "SetJobNotes";
constexpr const char* kSetJobPrivateNotes = "SetJobPrivateNotes";
constexpr const char* kSetJobUserData = "SetJobUserData";
constexpr const char* kGetJobLocked = "GetJobLocked";
constexpr const char* kSetJobLocked = "SetJobLocked";
constexpr const char* kSetJobAddress = "SetJobAddress";
constexpr const char* kClearJobAddress = "ClearJobAddress";
constexpr const char* kGetJobAddress = "GetJobAddress";
constexpr const char* kSetJobCustomer = "SetJobCustomer";
constexpr const char* kClearJobCustomer = "ClearJobCustomer";
constexpr const char* kGetJobCustomer = "GetJobCustomer";
constexpr const char* kAddJobContact = "AddJobContact";
constexpr const char* kUpdateJobContact = "UpdateJobContact";
constexpr const char* kRemoveJobContact = "RemoveJobContact";
constexpr const char* kRemoveJobContacts = "RemoveJobContacts";
constexpr const char* kGetJobContacts = "GetJobContacts";
constexpr const char* kGetJobContact = "GetJobContact";

// Methods of media items.
constexpr const char* kAddVideoMedia = "AddVideoMedia";
constexpr const char* kAddDruvetMedia = "AddDruvetMedia";
constexpr const char* kAddAutologMedia = "AddAutologMedia";
constexpr const char* kAddSnapshotMedia = "AddSnapshotMedia";
constexpr const char* kUpdateMediaFileSizes = "UpdateMediaFileSizes";
constexpr const char* kGetMediaID = "GetMediaID";
constexpr const char* kDeleteMediaItem = "DeleteMediaItem";
constexpr const char* kGetMediaItem = "GetMediaItem";
constexpr const char* kGetNewMediaPathComponents = "GetNewMediaPathComponents";
constexpr const char* kSetMediaName = "SetMediaName";
constexpr const char* kSetMediaNotes = "SetMediaNotes";
constexpr const char* kSetMediaPrivateNotes = "SetMediaPrivateNotes";
constexpr const char* kSetMediaUserData = "SetMediaUserData";
constexpr const char* kGetMediaName = "GetMediaName";
constexpr const char* kGetMediaNotes = "GetMediaNotes";
constexpr const char* kGetMediaPrivateNotes = "GetMediaPrivateNotes";
constexpr const char* kGetMediaUserData = "GetMediaUserData";
constexpr const char* kGetMediaIsIncludedInReport = "GetMediaIsIncludedInReport";
constexpr const char* kSetMediaIsIncludedInReport = "SetMediaIsIncludedInReport";
constexpr const char* kGetJobMediaCounts = "GetJobMediaCounts";
constexpr const char* kCurrentJobMediaCounts = "CurrentJobMediaCounts";
}  // namespace member

}  // namespace JobsManagerD::contract
