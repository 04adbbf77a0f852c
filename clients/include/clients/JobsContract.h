#pragma once

// The contract of com.velmora.common.JobsManagerDaemon1, the jobs daemon's service, as its client
// and the test stand-in use it: the bus name, the one object every call goes to, the interface of
// its device objects, and the members with their types (as the client calls them). Every method and
// the property TargetDeviceID are on the interface named as the bus.
// JobsManagerDaemonDbusHandler.h's rows take each method's types from its declaration here.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clients/JobsMediaTypes.h"
#include "korrin/Codec.h"
#include "korrin/Declarations.h"

namespace JobsManagerD::contract {

// The shapes of the jobs daemon's replies; each is read whole before any output is written.
namespace reply {
struct Code {  // "i"
    int32_t code = 0;
};
struct Text {  // "s"
    std::string text;
};
struct CodeText {  // "(is)"
    int32_t code = 0;
    std::string text;
};
struct CodeTexts {  // "(iss)"
    int32_t code = 0;
    std::string first;
    std::string second;
};
struct CodeFlag {  // "(ib)"; the flag travels as an int
    int32_t code = 0;
    bool flag = false;
};
struct CodeByte {  // "(iy)"
    int32_t code = 0;
    uint8_t byte = 0;
};
struct CodeNumber {  // "(ii)"
    int32_t code = 0;
    int32_t number = 0;
};
struct CodeCounts {  // "(iiiiii)": the code, then five counts
    int32_t code = 0;
    int32_t counts[5] = {};
};
}  // namespace reply
}  // namespace JobsManagerD::contract

namespace Korrin {

template <>
struct Codec<JobsManagerD::contract::reply::Code> {
    static const char* Signature() { return "i"; }
    static int Read(sd_bus_message* m, JobsManagerD::contract::reply::Code& out) {
        return Codec<int32_t>::Read(m, out.code);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::contract::reply::Code& in) {
        return Codec<int32_t>::Append(m, in.code);
    }
};
template <>
struct Codec<JobsManagerD::contract::reply::Text> {
    static const char* Signature() { return "s"; }
    static int Read(sd_bus_message* m, JobsManagerD::contract::reply::Text& out) {
        return Codec<std::string>::Read(m, out.text);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::contract::reply::Text& in) {
        return Codec<std::string>::Append(m, in.text);
    }
};

template <>
struct Codec<JobsManagerD::contract::reply::CodeText>
    : StructCodec<JobsManagerD::contract::reply::CodeText, &JobsManagerD::contract::reply::CodeText::code,
                  &JobsManagerD::contract::reply::CodeText::text> {};
template <>
struct Codec<JobsManagerD::contract::reply::CodeTexts>
    : StructCodec<JobsManagerD::contract::reply::CodeTexts, &JobsManagerD::contract::reply::CodeTexts::code,
                  &JobsManagerD::contract::reply::CodeTexts::first,
                  &JobsManagerD::contract::reply::CodeTexts::second> {};
template <>
struct Codec<JobsManagerD::contract::reply::CodeFlag>
    : StructCodec<JobsManagerD::contract::reply::CodeFlag, &JobsManagerD::contract::reply::CodeFlag::code,
                  &JobsManagerD::contract::reply::CodeFlag::flag> {};
template <>
struct Codec<JobsManagerD::contract::reply::CodeByte>
    : StructCodec<JobsManagerD::contract::reply::CodeByte, &JobsManagerD::contract::reply::CodeByte::code,
                  &JobsManagerD::contract::reply::CodeByte::byte> {};
template <>
struct Codec<JobsManagerD::contract::reply::CodeNumber>
    : StructCodec<JobsManagerD::contract::reply::CodeNumber, &JobsManagerD::contract::reply::CodeNumber::code,
                  &JobsManagerD::contract::reply::CodeNumber::number> {};
template <>
struct Codec<JobsManagerD::contract::reply::CodeCounts>
    : StructCodec<JobsManagerD::contract::reply::CodeCounts, &JobsManagerD::contract::reply::CodeCounts::code,
                  &JobsManagerD::contract::reply::CodeCounts::counts> {};

}  // namespace Korrin

namespace JobsManagerD::contract {

constexpr const char* kServiceName = "com.velmora.common.JobsManagerDaemon1";
constexpr const char* kRootPath = "/com/velmora/common/JobsManagerDaemon1";
constexpr const char* kInterface = "com.velmora.common.JobsManagerDaemon1";
constexpr const char* kDeviceInterface = "com.velmora.common.JobsManagerDaemon1.Device";

constexpr const char* kTargetDeviceID = "TargetDeviceID";
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> TargetDeviceID{kTargetDeviceID};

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

// The methods with their arguments and the shape of their reply (reply::).
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> SetTargetDeviceID{
    kSetTargetDeviceID};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> CancelCMD{kCancelCMD};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> FindJobs{kFindJobs};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> ConvertJobs{
    kConvertJobs};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    MoveJob{kMoveJob};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    CopyJob{kCopyJob};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>> DeleteJob{
    kDeleteJob};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> DeleteAllJobs{
    kDeleteAllJobs};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::vector<std::string>>, Korrin::Out<reply::Code>>
    DeleteJobList{kDeleteJobList};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>> MoveAllJobs{
    kMoveAllJobs};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>> CopyAllJobs{
    kCopyAllJobs};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::vector<std::string>>,
                                  Korrin::Out<reply::Code>>
    MoveJobList{kMoveJobList};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::vector<std::string>>,
                                  Korrin::Out<reply::Code>>
    CopyJobList{kCopyJobList};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, uint8_t, uint16_t, bool>,
                                  Korrin::Out<reply::Code>>
    SearchJobs{kSearchJobs};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, uint16_t, uint16_t>, Korrin::Out<reply::CodeText>>
    GetSearchResults{kGetSearchResults};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::CodeText>> GetSearchStats{
    kGetSearchStats};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, uint8_t, uint8_t, uint16_t, uint16_t>,
                                  Korrin::Out<reply::CodeText>>
    GetJobList{kGetJobList};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::CodeText>> GetJobListStats{
    kGetJobListStats};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeTexts>>
    CreateJob{kCreateJob};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeTexts>>
    OpenJob{kOpenJob};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::CodeText>> CloseJob{kCloseJob};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::Text>> GetCurrentJobID{kGetCurrentJobID};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::Text>> GetCurrentJobDeviceID{
    kGetCurrentJobDeviceID};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>> GetJob{
    kGetJob};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobFolderPath{kGetJobFolderPath};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobName{kGetJobName};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobNotes{kGetJobNotes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobPrivateNotes{kGetJobPrivateNotes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobUserData{kGetJobUserData};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobName{kSetJobName};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobNotes{kSetJobNotes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobPrivateNotes{kSetJobPrivateNotes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobUserData{kSetJobUserData};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeFlag>>
    GetJobLocked{kGetJobLocked};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, bool>, Korrin::Out<reply::Code>>
    SetJobLocked{kSetJobLocked};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobAddress{kSetJobAddress};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>>
    ClearJobAddress{kClearJobAddress};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobAddress{kGetJobAddress};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobCustomer{kSetJobCustomer};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>>
    ClearJobCustomer{kClearJobCustomer};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobCustomer{kGetJobCustomer};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeByte>>
    AddJobContact{kAddJobContact};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    UpdateJobContact{kUpdateJobContact};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, uint8_t>, Korrin::Out<reply::Code>>
    RemoveJobContact{kRemoveJobContact};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>>
    RemoveJobContacts{kRemoveJobContacts};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobContacts{kGetJobContacts};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, uint8_t>, Korrin::Out<reply::CodeText>>
    GetJobContact{kGetJobContact};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string, std::string,
                                             cameraAngles_t, reelDistance_t>,
                                  Korrin::Out<reply::Code>>
    AddVideoMedia{kAddVideoMedia};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string, std::string,
                                             cameraAngles_t, reelDistance_t>,
                                  Korrin::Out<reply::Code>>
    AddDruvetMedia{kAddDruvetMedia};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string, std::string,
                                             cameraAngles_t, reelDistance_t>,
                                  Korrin::Out<reply::Code>>
    AddAutologMedia{kAddAutologMedia};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, cameraAngles_t, reelDistance_t>,
                                  Korrin::Out<reply::Code>>
    AddSnapshotMedia{kAddSnapshotMedia};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> UpdateMediaFileSizes{
    kUpdateMediaFileSizes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::CodeText>> GetMediaID{
    kGetMediaID};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    DeleteMediaItem{kDeleteMediaItem};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaItem{kGetMediaItem};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::CodeTexts>> GetNewMediaPathComponents{
    kGetNewMediaPathComponents};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string>,
                                  Korrin::Out<reply::Code>>
    SetMediaName{kSetMediaName};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string>,
                                  Korrin::Out<reply::Code>>
    SetMediaNotes{kSetMediaNotes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string>,
                                  Korrin::Out<reply::Code>>
    SetMediaPrivateNotes{kSetMediaPrivateNotes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string>,
                                  Korrin::Out<reply::Code>>
    SetMediaUserData{kSetMediaUserData};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaName{kGetMediaName};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaNotes{kGetMediaNotes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaPrivateNotes{kGetMediaPrivateNotes};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaUserData{kGetMediaUserData};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeNumber>>
    GetMediaIsIncludedInReport{kGetMediaIsIncludedInReport};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, int32_t>,
                                  Korrin::Out<reply::Code>>
    SetMediaIsIncludedInReport{kSetMediaIsIncludedInReport};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeCounts>>
    GetJobMediaCounts{kGetJobMediaCounts};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::CodeCounts>> CurrentJobMediaCounts{
    kCurrentJobMediaCounts};
}  // namespace member

}  // namespace JobsManagerD::contract
