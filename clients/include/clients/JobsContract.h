/*
 * Declares the jobs daemon's bus contract: the records its replies are read into, how each record
 * is read from or appended to an sd-bus message, the names and path that address the daemon, and
 * each member with its argument and reply types. The codec specializations tie a record to the
 * wire: Signature gives its type text, Read fills it from a message and Append writes it. A call
 * row is built from a member declared here. Its In list fixes the order in which the row's
 * arguments are taken and sent, and its Out record decides which Deliver overload turns the reply
 * into the wrapper's outputs.
 */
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
// A bare "i" reply rather than a struct: the daemon answers with its return code alone, as
// DeleteJob and the setters below declare.
struct Code {  // "i"
    // Defaults to 0, and the call row builds the record with R reply{}; when the call's result is
    // negative the row returns before Deliver, so no output is written from it.
    int32_t code = 0;
};
// A bare "s" reply with no code beside it; its Deliver overload has no code output, so the wrapper
// receives only the text.
struct Text {  // "s"
    std::string text;
};
// Code first, then text. Whether the text is copied out when the code is not 0 depends on the
// family's textOnAnyCode flag in the call table.
struct CodeText {  // "(is)"
    int32_t code = 0;
    std::string text;
};
// Two texts follow the code and are delivered, in this order, into the wrapper's two string
// outputs.
struct CodeTexts {  // "(iss)"
    int32_t code = 0;
    std::string first;
    std::string second;
};
struct CodeFlag {  // "(ib)"; the flag travels as an int
    int32_t code = 0;
    bool flag = false;
};
// Unsigned 8 bits wide, the same type that RemoveJobContact and GetJobContact take as an argument.
struct CodeByte {  // "(iy)"
    int32_t code = 0;
    uint8_t byte = 0;
};
// Unlike CodeFlag, the second value stays an int32 here; the call table's Deliver overload for
// this shape writes it into a bool output.
struct CodeNumber {  // "(ii)"
    int32_t code = 0;
    int32_t number = 0;
};
struct CodeCounts {  // "(iiiiii)": the code, then five counts
    int32_t code = 0;
    // Held as int32 values in one fixed array and narrowed only when they are delivered into
    // mediaCounts_t.
    int32_t counts[5] = {};
};
}  // namespace reply
}  // namespace JobsManagerD::contract

namespace Korrin {

// The two single-value records delegate to the plain int32 and string codecs, so their signatures
// carry no parentheses and the reply is a bare value, not a struct.
template <>
struct Codec<JobsManagerD::contract::reply::Code> {
    static const char* Signature() { return "i"; }
    // Returns the inner codec's result unchanged, so a failed read reaches the caller as that int.
    static int Read(sd_bus_message* m, JobsManagerD::contract::reply::Code& out) {
        return Codec<int32_t>::Read(m, out.code);
    }
    // Append mirrors Read by writing the record's one field, so a reply built with it reads back
    // into the same record.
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

// In each struct record the member pointers are listed in the same order as the signature in that
// record's comment: the code first, then the remaining fields.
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
// Only two member pointers are listed, the code and the counts array, while the record's signature
// has six int fields.
template <>
struct Codec<JobsManagerD::contract::reply::CodeCounts>
    : StructCodec<JobsManagerD::contract::reply::CodeCounts, &JobsManagerD::contract::reply::CodeCounts::code,
                  &JobsManagerD::contract::reply::CodeCounts::counts> {};

}  // namespace Korrin

namespace JobsManagerD::contract {

// The service name and kInterface are the same text, and the root path is that name with dots as
// slashes. The call table joins service, root path and kInterface into kRoot, the object every row
// calls.
constexpr const char* kServiceName = "com.velmora.common.JobsManagerDaemon1";
constexpr const char* kRootPath = "/com/velmora/common/JobsManagerDaemon1";
constexpr const char* kInterface = "com.velmora.common.JobsManagerDaemon1";
// The device objects' interface, distinct from kInterface; kRoot in the call table is built with
// kInterface, not with this one.
constexpr const char* kDeviceInterface = "com.velmora.common.JobsManagerDaemon1.Device";

// Declared read-only with a string value; the target device is changed through the
// SetTargetDeviceID member, which answers with a code.
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> TargetDeviceID{"TargetDeviceID"};

// Methods of jobs, contacts, searches, lists and the current job, each with its arguments and the
// shape of its reply (reply::).
namespace member {
// The In list is the wrapper's argument order. A row's entry line takes up to three of the
// std::string arguments, in order, and skips arguments of other types; here the one string is
// logged.
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> SetTargetDeviceID{
    "SetTargetDeviceID"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> CancelCMD{"CancelCMD"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> FindJobs{"FindJobs"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> ConvertJobs{
    "ConvertJobs"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    MoveJob{"MoveJob"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    CopyJob{"CopyJob"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>> DeleteJob{
    "DeleteJob"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> DeleteAllJobs{
    "DeleteAllJobs"};
// The vector argument is not a std::string, so the entry line logs only the first argument. Rows
// of the List family build their request element by element.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::vector<std::string>>, Korrin::Out<reply::Code>>
    DeleteJobList{"DeleteJobList"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>> MoveAllJobs{
    "MoveAllJobs"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>> CopyAllJobs{
    "CopyAllJobs"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::vector<std::string>>,
                                  Korrin::Out<reply::Code>>
    MoveJobList{"MoveJobList"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::vector<std::string>>,
                                  Korrin::Out<reply::Code>>
    CopyJobList{"CopyJobList"};
// With mixed argument types only the two strings reach the entry line; the uint8_t, uint16_t and
// bool are sent but not logged there.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, uint8_t, uint16_t, bool>,
                                  Korrin::Out<reply::Code>>
    SearchJobs{"SearchJobs"};
// With one string before the two uint16_t arguments, the entry line's slots become {that string,
// "", ""}.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, uint16_t, uint16_t>, Korrin::Out<reply::CodeText>>
    GetSearchResults{"GetSearchResults"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::CodeText>> GetSearchStats{
    "GetSearchStats"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, uint8_t, uint8_t, uint16_t, uint16_t>,
                                  Korrin::Out<reply::CodeText>>
    GetJobList{"GetJobList"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::CodeText>> GetJobListStats{
    "GetJobListStats"};
// CreateJob and OpenJob reply with two texts beside the code.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeTexts>>
    CreateJob{"CreateJob"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeTexts>>
    OpenJob{"OpenJob"};
// No arguments, so all three text slots of the entry line stay "" and only the wrapper's name is
// logged.
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::CodeText>> CloseJob{"CloseJob"};
// These two are the only members whose reply carries no code; a row for them returns the call's
// result, and the text is its one output.
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::Text>> GetCurrentJobID{"GetCurrentJobID"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::Text>> GetCurrentJobDeviceID{
    "GetCurrentJobDeviceID"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>> GetJob{
    "GetJob"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobFolderPath{"GetJobFolderPath"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobName{"GetJobName"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobNotes{"GetJobNotes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobPrivateNotes{"GetJobPrivateNotes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobUserData{"GetJobUserData"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobName{"SetJobName"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobNotes{"SetJobNotes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobPrivateNotes{"SetJobPrivateNotes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobUserData{"SetJobUserData"};
// The reply is read as a flag, and SetJobLocked below sends a bool argument, so reading and
// setting use the same C++ type.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeFlag>>
    GetJobLocked{"GetJobLocked"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, bool>, Korrin::Out<reply::Code>>
    SetJobLocked{"SetJobLocked"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobAddress{"SetJobAddress"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>>
    ClearJobAddress{"ClearJobAddress"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobAddress{"GetJobAddress"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    SetJobCustomer{"SetJobCustomer"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>>
    ClearJobCustomer{"ClearJobCustomer"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobCustomer{"GetJobCustomer"};
// The one member that answers with a code and a byte.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeByte>>
    AddJobContact{"AddJobContact"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    UpdateJobContact{"UpdateJobContact"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, uint8_t>, Korrin::Out<reply::Code>>
    RemoveJobContact{"RemoveJobContact"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::Code>>
    RemoveJobContacts{"RemoveJobContacts"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeText>>
    GetJobContacts{"GetJobContacts"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, uint8_t>, Korrin::Out<reply::CodeText>>
    GetJobContact{"GetJobContact"};

// Methods of media items.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string, std::string,
                                             cameraAngles_t, reelDistance_t>,
                                  Korrin::Out<reply::Code>>
    AddVideoMedia{"AddVideoMedia"};
// The video, Druvet and Autolog additions share one argument list: five strings, then the two
// media records. The entry line logs at most the first three strings, because its counter stops at
// 3.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string, std::string,
                                             cameraAngles_t, reelDistance_t>,
                                  Korrin::Out<reply::Code>>
    AddDruvetMedia{"AddDruvetMedia"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string, std::string,
                                             cameraAngles_t, reelDistance_t>,
                                  Korrin::Out<reply::Code>>
    AddAutologMedia{"AddAutologMedia"};
// The snapshot addition takes two strings and the same two media records, so its entry line logs
// two texts.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, cameraAngles_t, reelDistance_t>,
                                  Korrin::Out<reply::Code>>
    AddSnapshotMedia{"AddSnapshotMedia"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::Code>> UpdateMediaFileSizes{
    "UpdateMediaFileSizes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<reply::CodeText>> GetMediaID{
    "GetMediaID"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>, Korrin::Out<reply::Code>>
    DeleteMediaItem{"DeleteMediaItem"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaItem{"GetMediaItem"};
// No arguments and a two-text reply, read into first and then second after the code.
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::CodeTexts>> GetNewMediaPathComponents{
    "GetNewMediaPathComponents"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string>,
                                  Korrin::Out<reply::Code>>
    SetMediaName{"SetMediaName"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string>,
                                  Korrin::Out<reply::Code>>
    SetMediaNotes{"SetMediaNotes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string>,
                                  Korrin::Out<reply::Code>>
    SetMediaPrivateNotes{"SetMediaPrivateNotes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, std::string>,
                                  Korrin::Out<reply::Code>>
    SetMediaUserData{"SetMediaUserData"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaName{"GetMediaName"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaNotes{"GetMediaNotes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaPrivateNotes{"GetMediaPrivateNotes"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeText>>
    GetMediaUserData{"GetMediaUserData"};
// The "(ii)" reply's second int is written to a bool output whatever the code, while the setter
// below takes the value as int32_t rather than bool.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string>,
                                  Korrin::Out<reply::CodeNumber>>
    GetMediaIsIncludedInReport{"GetMediaIsIncludedInReport"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::string, int32_t>,
                                  Korrin::Out<reply::Code>>
    SetMediaIsIncludedInReport{"SetMediaIsIncludedInReport"};
// Both count members reply with CodeCounts; this one takes two strings, so its entry line logs
// both.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<reply::CodeCounts>>
    GetJobMediaCounts{"GetJobMediaCounts"};
// No arguments, so its entry line logs only the wrapper's name; the reply is delivered into the
// same mediaCounts_t output as GetJobMediaCounts.
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<reply::CodeCounts>> CurrentJobMediaCounts{
    "CurrentJobMediaCounts"};
}  // namespace member

}  // namespace JobsManagerD::contract
