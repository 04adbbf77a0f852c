// The jobs client against its stand-in (testing/dbusmock/jobs.py) on a private user bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "clients/JobsContract.h"
#include "clients/JobsManagerDaemonDbusHandler.h"
#include "clients/StorageContract.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"
#include "testing/StandIn.h"

namespace {

using testbench::cases::operator<<;
using JobsManagerD::JobsManagerDaemonDbusHandler;
using testbench::WireValue;
using H = JobsManagerDaemonDbusHandler;
namespace contract = JobsManagerD::contract;
using Ids = std::vector<std::string>;

std::unique_ptr<testbench::StandIn> Jobs() {
    return std::make_unique<testbench::StandIn>("jobs", contract::kServiceName, contract::kRootPath);
}

// What a wrapper answered and left in its outputs: "ok" or "fail", then the outputs.
std::string Out(int r) {
    // Any negative result reads "fail" and anything else, positive values too, reads "ok".
    return r < 0 ? "fail" : "ok";
}
std::string Out(int r, int32_t code) {
    // For example, Out(0, 9) gives "ok 9".
    return Out(r) + " " + std::to_string(code);
}
template <typename... Texts>
std::string Out(int r, int32_t code, const Texts&... texts) {
    // A left fold onto Out(r, code) adds each text after one blank, so Out(0, 0, "A", "B") gives
    // "ok 0 A B".
    return ((Out(r, code) + ... + (" " + std::string(texts))));
}

WireValue S(const std::string& text) {
    return {"s", text};
}
WireValue Y(int value) {
    // Y and Q take an int and write its decimal text, so the byte or uint16 value they stand for
    // is not range-checked here.
    return {"y", std::to_string(value)};
}
WireValue Q(int value) {
    return {"q", std::to_string(value)};
}
WireValue B(bool value) {
    return {"b", value ? "true" : "false"};
}
WireValue I(int32_t value) {
    return {"i", std::to_string(value)};
}
WireValue As(const std::string& text) {
    // The text is the list as it is recorded, for example "[\"j1\", \"j2\"]" for two ids and "[]"
    // for none.
    return {"as", text};
}

// One wrapper called once: the member and values the service received, and its outputs.
struct RowCase {
    // The case's name, shown in the trace.
    const char* name;
    // Calls the wrapper once and renders its result and outputs with Out.
    std::function<std::string()> call;
    // The member the service must have received, which need not match the wrapper's name:
    // AddVideoMediaItem calls AddVideoMedia.
    const char* member;
    // The arguments in the member's order, which may differ from the order of the wrapper's
    // parameters.
    std::vector<WireValue> sent;
    std::string outputs;  // with the stand-in's default replies: code 0, the member's name as text
};

// Field values in declaration order. As they travel they become b, i, b, i, the first four values
// of kRecords.
const JobsManagerD::cameraAngles_t kAngles{true, 12, false, 0};
// Travels as b, i, i, the last three values of kRecords. Together with kAngles it fills the
// "bibibii" tail of AddVideoMedia's input signature.
const JobsManagerD::reelDistance_t kDistance{true, 1500, 300};
// kAngles and kDistance as they travel.
const std::vector<WireValue> kRecords = {B(true), I(12), B(false), I(0), B(true), I(1500), I(300)};

// Takes the first list by value and appends the second, so neither argument is changed. For
// example, two strings followed by kRecords give nine values.
std::vector<WireValue> Then(std::vector<WireValue> values, const std::vector<WireValue>& more) {
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// Joins the counts with commas and no blank, so counts 1 to 5 give "1,2,3,4,5". No counts give the
// empty string.
std::string Counts(const JobsManagerD::mediaCounts_t& counts) {
    std::string text;
    for (uint16_t n : counts.counts) text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

std::vector<RowCase> RowCases() {
    return {
        {"SetTargetDeviceID",
         [] {
             // Codes start at -1 and texts at "old" so that a wrapper that writes nothing shows it
             // in the outputs.
             int32_t c = -1;
             int r = H::SetTargetDeviceID("dev", c);
             return Out(r, c);
         },
         "SetTargetDeviceID",
         {S("dev")},
         "ok 0"},
        {"CancelCMD",
         [] {
             int32_t c = -1;
             int r = H::CancelCMD("dev", c);
             return Out(r, c);
         },
         "CancelCMD",
         {S("dev")},
         "ok 0"},
        {"FindJobs",
         [] {
             int32_t c = -1;
             int r = H::FindJobs("dev", c);
             return Out(r, c);
         },
         "FindJobs",
         {S("dev")},
         "ok 0"},
        {"ConvertJobs",
         [] {
             int32_t c = -1;
             int r = H::ConvertJobs("dev", c);
             return Out(r, c);
         },
         "ConvertJobs",
         {S("dev")},
         "ok 0"},
        {"MoveJob",
         [] {
             int32_t c = -1;
             int r = H::MoveJob("a", "b", "c", c);
             return Out(r, c);
         },
         "MoveJob",
         {S("a"), S("b"), S("c")},
         "ok 0"},
        {"CopyJob",
         [] {
             int32_t c = -1;
             int r = H::CopyJob("a", "b", "c", c);
             return Out(r, c);
         },
         "CopyJob",
         {S("a"), S("b"), S("c")},
         "ok 0"},
        {"DeleteJob",
         [] {
             int32_t c = -1;
             int r = H::DeleteJob("dev", "job", c);
             return Out(r, c);
         },
         "DeleteJob",
         {S("dev"), S("job")},
         "ok 0"},
        {"DeleteAllJobs",
         [] {
             int32_t c = -1;
             int r = H::DeleteAllJobs("dev", c);
             return Out(r, c);
         },
         "DeleteAllJobs",
         {S("dev")},
         "ok 0"},
        {"DeleteJobList",
         [] {
             int32_t c = -1;
             // The id list travels as an array of strings after the device id.
             int r = H::DeleteJobList("dev", Ids{"j1", "j2"}, c);
             return Out(r, c);
         },
         "DeleteJobList",
         {S("dev"), As("[\"j1\", \"j2\"]")},
         "ok 0"},
        {"DeleteJobList_empty",
         [] {
             int32_t c = -1;
             // An empty id list is still sent, travelling as "[]".
             int r = H::DeleteJobList("dev", Ids{}, c);
             return Out(r, c);
         },
         "DeleteJobList",
         {S("dev"), As("[]")},
         "ok 0"},
        {"MoveAllJobs",
         [] {
             int32_t c = -1;
             int r = H::MoveAllJobs("src", "dest", c);
             return Out(r, c);
         },
         "MoveAllJobs",
         {S("src"), S("dest")},
         "ok 0"},
        {"CopyAllJobs",
         [] {
             int32_t c = -1;
             int r = H::CopyAllJobs("src", "dest", c);
             return Out(r, c);
         },
         "CopyAllJobs",
         {S("src"), S("dest")},
         "ok 0"},
        {"MoveJobList",
         [] {
             int32_t c = -1;
             int r = H::MoveJobList("src", "dest", Ids{"j1"}, c);
             return Out(r, c);
         },
         "MoveJobList",
         {S("src"), S("dest"), As("[\"j1\"]")},
         "ok 0"},
        {"CopyJobList",
         [] {
             int32_t c = -1;
             int r = H::CopyJobList("src", "dest", Ids{"j1", "j2", "j3"}, c);
             return Out(r, c);
         },
         "CopyJobList",
         {S("src"), S("dest"), As("[\"j1\", \"j2\", \"j3\"]")},
         "ok 0"},
        {"SearchJobs",
         [] {
             int32_t c = -1;
             // The wrapper takes the flag before the count, but the member receives the uint16
             // count before the bool. The wrapper therefore reorders its arguments on the way out.
             int r = H::SearchJobs("t1", "t2", 1, true, 20, c);
             return Out(r, c);
         },
         "SearchJobs",
         {S("t1"), S("t2"), Y(1), Q(20), B(true)},
         "ok 0"},
        {"GetSearchResults",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetSearchResults("t", 3, 40, c, t);
             return Out(r, c, t);
         },
         "GetSearchResults",
         {S("t"), Q(3), Q(40)},
         "ok 0 GetSearchResults"},
        {"GetSearchStats",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetSearchStats("t", c, t);
             return Out(r, c, t);
         },
         "GetSearchStats",
         {S("t")},
         "ok 0 GetSearchStats"},
        {"GetJobList",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobList("t", 1, 2, 300, 400, c, t);
             return Out(r, c, t);
         },
         "GetJobList",
         {S("t"), Y(1), Y(2), Q(300), Q(400)},
         "ok 0 GetJobList"},
        {"GetJobListStats",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobListStats("t", c, t);
             return Out(r, c, t);
         },
         "GetJobListStats",
         {S("t")},
         "ok 0 GetJobListStats"},
        {"CreateJob",
         [] {
             int32_t c = -1;
             std::string device = "dev", job = "old";
             int r = H::CreateJob(device, "name", c, job);
             return Out(r, c, device, job);
         },
         "CreateJob",
         {S("dev"), S("name")},
         "ok 0 CreateJob-1 CreateJob-2"},
        {"OpenJob",
         [] {
             int32_t c = -1;
             std::string device = "dev", text = "old";
             int r = H::OpenJob(device, "job", c, text);
             return Out(r, c, device, text);
         },
         "OpenJob",
         {S("dev"), S("job")},
         "ok 0 OpenJob-1 OpenJob-2"},
        {"CloseJob",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::CloseJob(c, t);
             return Out(r, c, t);
         },
         "CloseJob",
         {},
         "ok 0 CloseJob"},
        {"GetCurrentJobID",
         [] {
             std::string t = "old";
             int r = H::GetCurrentJobID(t);
             // This wrapper has no code output, so only its result and text are rendered.
             return Out(r) + " " + t;
         },
         "GetCurrentJobID",
         {},
         "ok GetCurrentJobID"},
        {"GetCurrentJobDeviceID",
         [] {
             std::string t = "old";
             int r = H::GetCurrentJobDeviceID(t);
             return Out(r) + " " + t;
         },
         "GetCurrentJobDeviceID",
         {},
         "ok GetCurrentJobDeviceID"},
        {"GetJob",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJob("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJob",
         {S("dev"), S("job")},
         "ok 0 GetJob"},
        {"GetJobFolderPath",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobFolderPath("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJobFolderPath",
         {S("dev"), S("job")},
         "ok 0 GetJobFolderPath"},
        {"GetJobName",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobName("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJobName",
         {S("dev"), S("job")},
         "ok 0 GetJobName"},
        {"GetJobNotes",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobNotes("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJobNotes",
         {S("dev"), S("job")},
         "ok 0 GetJobNotes"},
        {"GetJobPrivateNotes",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobPrivateNotes("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJobPrivateNotes",
         {S("dev"), S("job")},
         "ok 0 GetJobPrivateNotes"},
        {"GetJobUserData",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobUserData("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJobUserData",
         {S("dev"), S("job")},
         "ok 0 GetJobUserData"},
        {"SetJobName",
         [] {
             int32_t c = -1;
             int r = H::SetJobName("dev", "job", "name", c);
             return Out(r, c);
         },
         "SetJobName",
         {S("dev"), S("job"), S("name")},
         "ok 0"},
        {"SetJobNotes",
         [] {
             int32_t c = -1;
             int r = H::SetJobNotes("dev", "job", "notes", c);
             return Out(r, c);
         },
         "SetJobNotes",
         {S("dev"), S("job"), S("notes")},
         "ok 0"},
        {"SetJobPrivateNotes",
         [] {
             int32_t c = -1;
             int r = H::SetJobPrivateNotes("dev", "job", "notes", c);
             return Out(r, c);
         },
         "SetJobPrivateNotes",
         {S("dev"), S("job"), S("notes")},
         "ok 0"},
        {"SetJobUserData",
         [] {
             int32_t c = -1;
             int r = H::SetJobUserData("dev", "job", "data", c);
             return Out(r, c);
         },
         "SetJobUserData",
         {S("dev"), S("job"), S("data")},
         "ok 0"},
        {"GetJobLocked",
         [] {
             int32_t c = -1;
             bool locked = false;
             int r = H::GetJobLocked("dev", "job", c, locked);
             return Out(r, c, locked ? "locked" : "unlocked");
         },
         "GetJobLocked",
         {S("dev"), S("job")},
         "ok 0 locked"},
        {"SetJobLocked",
         [] {
             int32_t c = -1;
             int r = H::SetJobLocked("dev", "job", true, c);
             return Out(r, c);
         },
         "SetJobLocked",
         {S("dev"), S("job"), B(true)},
         "ok 0"},
        {"SetJobAddress",
         [] {
             int32_t c = -1;
             int r = H::SetJobAddress("dev", "job", "address", c);
             return Out(r, c);
         },
         "SetJobAddress",
         {S("dev"), S("job"), S("address")},
         "ok 0"},
        {"ClearJobAddress",
         [] {
             int32_t c = -1;
             int r = H::ClearJobAddress("dev", "job", c);
             return Out(r, c);
         },
         "ClearJobAddress",
         {S("dev"), S("job")},
         "ok 0"},
        {"GetJobAddress",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobAddress("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJobAddress",
         {S("dev"), S("job")},
         "ok 0 GetJobAddress"},
        {"SetJobCustomer",
         [] {
             int32_t c = -1;
             int r = H::SetJobCustomer("dev", "job", "customer", c);
             return Out(r, c);
         },
         "SetJobCustomer",
         {S("dev"), S("job"), S("customer")},
         "ok 0"},
        {"ClearJobCustomer",
         [] {
             int32_t c = -1;
             int r = H::ClearJobCustomer("dev", "job", c);
             return Out(r, c);
         },
         "ClearJobCustomer",
         {S("dev"), S("job")},
         "ok 0"},
        {"GetJobCustomer",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobCustomer("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJobCustomer",
         {S("dev"), S("job")},
         "ok 0 GetJobCustomer"},
        {"AddJobContact",
         [] {
             int32_t c = -1;
             uint8_t index = 0;
             int r = H::AddJobContact("dev", "job", "contact", c, index);
             return Out(r, c, std::to_string(index));
         },
         "AddJobContact",
         {S("dev"), S("job"), S("contact")},
         "ok 0 3"},
        {"UpdateJobContact",
         [] {
             int32_t c = -1;
             int r = H::UpdateJobContact("dev", "job", "contact", c);
             return Out(r, c);
         },
         "UpdateJobContact",
         {S("dev"), S("job"), S("contact")},
         "ok 0"},
        {"RemoveJobContact",
         [] {
             int32_t c = -1;
             // The contact index travels as a byte.
             int r = H::RemoveJobContact("dev", "job", 7, c);
             return Out(r, c);
         },
         "RemoveJobContact",
         {S("dev"), S("job"), Y(7)},
         "ok 0"},
        {"RemoveJobContacts",
         [] {
             int32_t c = -1;
             int r = H::RemoveJobContacts("dev", "job", c);
             return Out(r, c);
         },
         "RemoveJobContacts",
         {S("dev"), S("job")},
         "ok 0"},
        {"GetJobContacts",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobContacts("dev", "job", c, t);
             return Out(r, c, t);
         },
         "GetJobContacts",
         {S("dev"), S("job")},
         "ok 0 GetJobContacts"},
        {"GetJobContact",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetJobContact("dev", "job", 2, c, t);
             return Out(r, c, t);
         },
         "GetJobContact",
         {S("dev"), S("job"), Y(2)},
         "ok 0 GetJobContact"},
        // Media items.
        {"AddVideoMediaItem",
         [] {
             int32_t c = -1;
             // The member called is AddVideoMedia, not the wrapper's own name, and the empty fifth
             // string is sent as it is.
             int r = H::AddVideoMediaItem("video recording", "v.mp4", "r.mp4", "t.jpeg", "", kAngles,
                                          kDistance, c);
             return Out(r, c);
         },
         "AddVideoMedia", Then({S("video recording"), S("v.mp4"), S("r.mp4"), S("t.jpeg"), S("")}, kRecords),
         "ok 0"},
        {"AddDruvetMediaItem",
         [] {
             int32_t c = -1;
             int r = H::AddDruvetMediaItem("druvet recording", "d.mp4", "r.mp4", "t.jpeg", "", kAngles,
                                           kDistance, c);
             return Out(r, c);
         },
         "AddDruvetMedia",
         Then({S("druvet recording"), S("d.mp4"), S("r.mp4"), S("t.jpeg"), S("")}, kRecords), "ok 0"},
        {"AddAutologMediaItem",
         [] {
             int32_t c = -1;
             int r = H::AddAutologMediaItem("autolog recording", "a.mp4", "r.mp4", "t.jpeg", "", kAngles,
                                            kDistance, c);
             return Out(r, c);
         },
         "AddAutologMedia",
         Then({S("autolog recording"), S("a.mp4"), S("r.mp4"), S("t.jpeg"), S("")}, kRecords), "ok 0"},
        {"AddSnapshotMediaItem",
         [] {
             int32_t c = -1;
             // A snapshot sends only its name and file before the seven record values.
             int r = H::AddSnapshotMediaItem("snapshot", "s.jpeg", kAngles, kDistance, c);
             return Out(r, c);
         },
         "AddSnapshotMedia", Then({S("snapshot"), S("s.jpeg")}, kRecords), "ok 0"},
        {"UpdateMediaFileSizes",
         [] {
             int32_t c = -1;
             int r = H::UpdateMediaFileSizes("v.mp4", c);
             return Out(r, c);
         },
         "UpdateMediaFileSizes",
         {S("v.mp4")},
         "ok 0"},
        {"GetMediaID",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetMediaID("v.mp4", c, t);
             return Out(r, c, t);
         },
         "GetMediaID",
         {S("v.mp4")},
         "ok 0 GetMediaID"},
        {"DeleteMediaItem",
         [] {
             int32_t c = -1;
             int r = H::DeleteMediaItem("dev", "job", "media", c);
             return Out(r, c);
         },
         "DeleteMediaItem",
         {S("dev"), S("job"), S("media")},
         "ok 0"},
        {"GetMediaItem",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetMediaItem("dev", "job", "media", c, t);
             return Out(r, c, t);
         },
         "GetMediaItem",
         {S("dev"), S("job"), S("media")},
         "ok 0 GetMediaItem"},
        {"GetNewMediaPathComponents",
         [] {
             int32_t c = -1;
             std::string folder = "old", stem = "old";
             int r = H::GetNewMediaPathComponents(c, folder, stem);
             return Out(r, c, folder, stem);
         },
         "GetNewMediaPathComponents",
         {},
         "ok 0 GetNewMediaPathComponents-1 GetNewMediaPathComponents-2"},
        {"SetMediaName",
         [] {
             int32_t c = -1;
             int r = H::SetMediaName("dev", "job", "media", "name", c);
             return Out(r, c);
         },
         "SetMediaName",
         {S("dev"), S("job"), S("media"), S("name")},
         "ok 0"},
        {"SetMediaNotes",
         [] {
             int32_t c = -1;
             int r = H::SetMediaNotes("dev", "job", "media", "notes", c);
             return Out(r, c);
         },
         "SetMediaNotes",
         {S("dev"), S("job"), S("media"), S("notes")},
         "ok 0"},
        {"SetMediaPrivateNotes",
         [] {
             int32_t c = -1;
             int r = H::SetMediaPrivateNotes("dev", "job", "media", "notes", c);
             return Out(r, c);
         },
         "SetMediaPrivateNotes",
         {S("dev"), S("job"), S("media"), S("notes")},
         "ok 0"},
        {"SetMediaUserData",
         [] {
             int32_t c = -1;
             int r = H::SetMediaUserData("dev", "job", "media", "data", c);
             return Out(r, c);
         },
         "SetMediaUserData",
         {S("dev"), S("job"), S("media"), S("data")},
         "ok 0"},
        {"GetMediaName",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetMediaName("dev", "job", "media", c, t);
             return Out(r, c, t);
         },
         "GetMediaName",
         {S("dev"), S("job"), S("media")},
         "ok 0 GetMediaName"},
        {"GetMediaNotes",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetMediaNotes("dev", "job", "media", c, t);
             return Out(r, c, t);
         },
         "GetMediaNotes",
         {S("dev"), S("job"), S("media")},
         "ok 0 GetMediaNotes"},
        {"GetMediaPrivateNotes",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetMediaPrivateNotes("dev", "job", "media", c, t);
             return Out(r, c, t);
         },
         "GetMediaPrivateNotes",
         {S("dev"), S("job"), S("media")},
         "ok 0 GetMediaPrivateNotes"},
        {"GetMediaUserData",
         [] {
             int32_t c = -1;
             std::string t = "old";
             int r = H::GetMediaUserData("dev", "job", "media", c, t);
             return Out(r, c, t);
         },
         "GetMediaUserData",
         {S("dev"), S("job"), S("media")},
         "ok 0 GetMediaUserData"},
        {"GetMediaIsIncludedInReport",
         [] {
             int32_t c = -1;
             bool included = false;
             int r = H::GetMediaIsIncludedInReport("dev", "job", "media", c, included);
             return Out(r, c, included ? "included" : "left out");
         },
         "GetMediaIsIncludedInReport",
         {S("dev"), S("job"), S("media")},
         "ok 0 included"},
        {"SetMediaIsIncludedInReport",
         [] {
             int32_t c = -1;
             int r = H::SetMediaIsIncludedInReport("dev", "job", "media", true, c);
             // The flag is sent as an int32 1, not as a D-Bus bool.
             return Out(r, c);
         },
         "SetMediaIsIncludedInReport",
         {S("dev"), S("job"), S("media"), I(1)},
         "ok 0"},
        {"GetJobMediaCounts",
         [] {
             int32_t c = -1;
             JobsManagerD::mediaCounts_t counts;
             int r = H::GetJobMediaCounts("dev", "job", c, counts);
             // Five counts arrive after the code.
             return Out(r, c, Counts(counts));
         },
         "GetJobMediaCounts",
         {S("dev"), S("job")},
         "ok 0 1,2,3,4,5"},
        {"GetCurrentJobMediaCounts",
         [] {
             int32_t c = -1;
             JobsManagerD::mediaCounts_t counts;
             // The member called is CurrentJobMediaCounts, without the "Get" of the wrapper's
             // name.
             int r = H::GetCurrentJobMediaCounts(c, counts);
             return Out(r, c, Counts(counts));
         },
         "CurrentJobMediaCounts",
         {},
         "ok 0 1,2,3,4,5"},
    };
}

class JobsClientTest : public ::testing::Test {
protected:
    // The reply cases build a std::string from DBUS_SESSION_BUS_ADDRESS while this member lives,
    // so they expect the variable to be set.
    testbench::PrivateBuses buses_;
};

// For each row: clear the recorded calls, call the wrapper, then require exactly one call of the
// expected member with the expected arguments.
TEST_F(JobsClientTest, EveryWrapperCallsItsOwnMemberWithItsArgumentsInTheMembersOrder) {
    auto jobs = Jobs();
    for (const RowCase& c : RowCases()) {
        SCOPED_TRACE(c.name);
        // Clearing first keeps calls made by earlier rows out of this row's record.
        jobs->Mock().ClearCalls(contract::kRootPath);
        EXPECT_EQ(c.call(), c.outputs);
        const auto calls = jobs->Mock().Calls(contract::kRootPath);
        // Requires exactly one call, so a wrapper that retries or makes a second call fails here.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, c.member);
        // Argument types and texts are compared in order. A wrapper that swaps two strings or
        // sends the wrong D-Bus type fails even when it calls the right member.
        EXPECT_EQ(calls[0].args, c.sent);
    }
}

// How a wrapper of each family answers the steps of a call that fail, and the codes.
struct ReplyCase {
    // Used as the gtest parameter name, so each must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Python for the member's answer (dbusmock's AddMethod), with the member's own signatures
    // unless `out` gives another; empty: the stand-in's default answer. "offline": no bus at all.
    std::string code;
    // An output signature given here lets the answer have a type the wrapper does not expect,
    // which is how the read cases make parsing fail.
    std::string out;
    // Calls the wrapper and renders its outputs; the helpers below start those outputs at sentinel
    // values.
    std::function<std::string()> call;
    // The member the answer is installed for, which is also the key into InOf and DefaultOut.
    const char* member;
    // The expected rendering of the result and outputs after the failed or coded reply.
    std::string outputs;
    // Every LOG_ERR line, each by a fragment it holds, in order.
    std::vector<std::string> errors;
};

// The input signature of each member a reply case answers. at throws std::out_of_range for a
// member missing here, so a new case's member must be added to both tables.
std::string InOf(const std::string& member) {
    static const std::map<std::string, std::string> in = {
        {"DeleteJob", "ss"},
        {"FindJobs", "s"},
        {"GetJobName", "ss"},
        {"GetJob", "ss"},
        {"SearchJobs", "ssyqb"},
        {"DeleteJobList", "sas"},
        {"GetJobList", "syyqq"},
        {"AddJobContact", "sss"},
        {"GetJobLocked", "ss"},
        {"GetCurrentJobID", ""},
        {"GetCurrentJobDeviceID", ""},
        {"GetJobFolderPath", "ss"},
        {"CreateJob", "ss"},
        {"GetSearchResults", "sqq"},
        {"AddVideoMedia", "sssssbibibii"},
        {"AddSnapshotMedia", "ssbibibii"},
        {"GetMediaID", "s"},
        {"GetMediaIsIncludedInReport", "sss"},
        {"GetNewMediaPathComponents", ""},
    };
    return in.at(member);
}
// The member's own output signature, used when a case gives no out. Struct replies carry the code
// first, then the values.
std::string DefaultOut(const std::string& member) {
    static const std::map<std::string, std::string> out = {
        {"DeleteJob", "i"},
        {"FindJobs", "i"},
        {"GetJobName", "(is)"},
        {"GetJob", "(is)"},
        {"SearchJobs", "i"},
        {"DeleteJobList", "i"},
        {"GetJobList", "(is)"},
        {"AddJobContact", "(iy)"},
        {"GetJobLocked", "(ib)"},
        {"GetCurrentJobID", "s"},
        {"GetCurrentJobDeviceID", "s"},
        {"GetJobFolderPath", "(is)"},
        {"CreateJob", "(iss)"},
        {"GetSearchResults", "(is)"},
        {"AddVideoMedia", "i"},
        {"AddSnapshotMedia", "i"},
        {"GetMediaID", "(is)"},
        {"GetMediaIsIncludedInReport", "(ii)"},
        {"GetNewMediaPathComponents", "(iss)"},
    };
    // A member missing here throws in the same way as in InOf.
    return out.at(member);
}

// Python that makes the member fail with a D-Bus error named org.example.Refused and the text
// "refused", so the call step itself fails.
const std::string kRefuse = "raise dbus.exceptions.DBusException('refused', name='org.example.Refused')";

std::string DeleteJob() {
    int32_t c = -1;
    int r = H::DeleteJob("dev", "job", c);
    return Out(r, c);
}
std::string FindJobs() {
    int32_t c = -1;
    int r = H::FindJobs("dev", c);
    return Out(r, c);
}
std::string GetJobName() {
    int32_t c = -1;
    std::string t = "old";
    int r = H::GetJobName("dev", "job", c, t);
    return Out(r, c, t);
}
std::string GetJob() {
    int32_t c = -1;
    std::string t = "old";
    int r = H::GetJob("dev", "job", c, t);
    return Out(r, c, t);
}
std::string SearchJobs() {
    int32_t c = -1;
    int r = H::SearchJobs("t1", "t2", 0, false, 1, c);
    return Out(r, c);
}
std::string GetSearchResults() {
    int32_t c = -1;
    std::string t = "old";
    int r = H::GetSearchResults("t", 1, 2, c, t);
    return Out(r, c, t);
}
std::string DeleteJobList() {
    int32_t c = -1;
    int r = H::DeleteJobList("dev", Ids{"j1"}, c);
    return Out(r, c);
}
std::string GetJobList() {
    int32_t c = -1;
    std::string t = "old";
    int r = H::GetJobList("t", 0, 0, 0, 0, c, t);
    return Out(r, c, t);
}
std::string AddJobContact() {
    int32_t c = -1;
    // Starts at 9 so that a failure which leaves the index alone shows "9".
    uint8_t index = 9;
    int r = H::AddJobContact("dev", "job", "contact", c, index);
    return Out(r, c, std::to_string(index));
}
std::string GetJobLocked() {
    int32_t c = -1;
    // Starts true, the opposite of the reply flags the cases use, so an untouched flag reads
    // "locked".
    bool locked = true;
    int r = H::GetJobLocked("dev", "job", c, locked);
    return Out(r, c, locked ? "locked" : "unlocked");
}
std::string GetCurrentJobID() {
    std::string t = "old";
    int r = H::GetCurrentJobID(t);
    return Out(r) + " " + t;
}
std::string GetCurrentJobDeviceID() {
    std::string t = "old";
    int r = H::GetCurrentJobDeviceID(t);
    // Brackets show an emptied id as "[]" rather than as a trailing blank.
    return Out(r) + " [" + t + "]";
}
std::string CreateJob() {
    int32_t c = -1;
    std::string device = "dev", job = "old";
    int r = H::CreateJob(device, "name", c, job);
    return Out(r, c, device, job);
}

std::string AddVideoMediaItem() {
    int32_t c = -1;
    // The angles and distance are value-initialised, since only the reply handling matters here.
    int r = H::AddVideoMediaItem("video recording", "v.mp4", "r.mp4", "t.jpeg", "", {}, {}, c);
    return Out(r, c);
}
std::string AddSnapshotMediaItem() {
    int32_t c = -1;
    int r = H::AddSnapshotMediaItem("snapshot", "s.jpeg", {}, {}, c);
    return Out(r, c);
}
std::string GetMediaID() {
    int32_t c = -1;
    std::string t = "old";
    int r = H::GetMediaID("v.mp4", c, t);
    return Out(r, c, t);
}
std::string GetMediaIsIncludedInReport() {
    int32_t c = -1;
    bool included = false;
    int r = H::GetMediaIsIncludedInReport("dev", "job", "media", c, included);
    return Out(r, c, included ? "included" : "left out");
}
std::string GetNewMediaPathComponents() {
    int32_t c = -1;
    std::string folder = "old", stem = "old";
    int r = H::GetNewMediaPathComponents(c, folder, stem);
    // Brackets make an emptied folder or stem visible as "[]".
    return Out(r, c, "[" + folder + "]", "[" + stem + "]");
}

// The prefix most error lines begin with; fragments without it match anywhere in the line.
const std::string kPrefix = "libhaldor::JobsManager::";

// Cases are grouped by the step that fails: opening the bus, the call, reading the reply, then
// replies with nonzero codes, then the media wrappers. Fragments are matched as substrings, so a
// case without kPrefix accepts its line with or without the prefix.
std::vector<ReplyCase> ReplyCases() {
    const std::string offline = "offline";
    return {
        // No bus: only the open line, nothing written (but the emptied device id).
        {"open_message",
         offline,
         "",
         DeleteJob,
         "DeleteJob",
         "fail -1",
         {kPrefix + "DeleteJob: sd_bus_open_user failed r = -"}},
        {"open_message_short",
         offline,
         "",
         FindJobs,
         "FindJobs",
         "fail -1",
         {"FindJobs: sd_bus_open_user failed r = -"}},
        {"open_reason",
         offline,
         "",
         GetJobName,
         "GetJobName",
         "fail -1 old",
         {kPrefix + "GetJobName: sd_bus_open_user failed r = -"}},
        {"open_reason_short",
         offline,
         "",
         SearchJobs,
         "SearchJobs",
         "fail -1",
         {"SearchJobs: sd_bus_open_user failed r = -"}},
        {"open_list",
         offline,
         "",
         DeleteJobList,
         "DeleteJobList",
         "fail -1",
         {kPrefix + "DeleteJobList: sd_bus_open_user failed r = -"}},
        {"open_text",
         offline,
         "",
         GetCurrentJobID,
         "GetCurrentJobID",
         "fail old",
         {kPrefix + "GetCurrentJobID: sd_bus_open_user failed r = -"}},
        {"open_device_id_emptied",
         offline,
         "",
         GetCurrentJobDeviceID,
         "GetCurrentJobDeviceID",
         "fail []",
         {kPrefix + "GetCurrentJobDeviceID: sd_bus_open_user failed r = -"}},
        // The service refuses the call.
        {"call_message",
         kRefuse,
         "",
         DeleteJob,
         "DeleteJob",
         "fail -1",
         {kPrefix + "DeleteJob: sd_bus_call_method failed r = -"}},
        {"call_message_text", kRefuse, "", DeleteJob, "DeleteJob", "fail -1", {", message = refused"}},
        {"call_message_short",
         kRefuse,
         "",
         FindJobs,
         "FindJobs",
         "fail -1",
         {"FindJobs: sd_bus_call_method failed r = -"}},
        {"call_message_short_text", kRefuse, "", FindJobs, "FindJobs", "fail -1", {", message = refusedn"}},
        {"call_reason", kRefuse, "", GetJobName, "GetJobName", "fail -1 old", {", reason = refused"}},
        {"call_reason_short",
         kRefuse,
         "",
         SearchJobs,
         "SearchJobs",
         "fail -1",
         {"SearchJobs: sd_bus_call_method failed r = -"}},
        {"call_list",
         kRefuse,
         "",
         DeleteJobList,
         "DeleteJobList",
         "fail -1",
         {kPrefix + "DeleteJobList: sd_bus_call failed r = -"}},
        {"call_job_list",
         kRefuse,
         "",
         GetJobList,
         "GetJobList",
         "fail -1 old",
         {kPrefix + "GetJobList: sd_bus_call_method failed r = -"}},
        {"call_job_list_text",
         kRefuse,
         "",
         GetJobList,
         "GetJobList",
         "fail -1 old",
         {", message = refusedn"}},
        // A reply of another type.
        {"read_message",
         "ret = 'x'",
         "s",
         DeleteJob,
         "DeleteJob",
         "fail -1",
         {kPrefix + "DeleteJob: sd_bus_message_read failed r = -"}},
        {"read_message_short",
         "ret = 'x'",
         "s",
         FindJobs,
         "FindJobs",
         "fail -1",
         {"FindJobs: sd_bus_message_read failed r = -"}},
        {"read_reason",
         "ret = 5",
         "i",
         GetJobName,
         "GetJobName",
         "fail -1 old",
         {kPrefix + "GetJobName: Error parsing reply r = -"}},
        {"read_reason_short",
         "ret = 'x'",
         "s",
         SearchJobs,
         "SearchJobs",
         "fail -1",
         {"SearchJobs: sd_bus_message_read failed r = -"}},
        {"read_list_not_logged", "ret = 'x'", "s", DeleteJobList, "DeleteJobList", "fail -1", {}},
        {"read_contact",
         "ret = (0, 'x')",
         "(is)",
         AddJobContact,
         "AddJobContact",
         "fail -1 9",
         {kPrefix + "AddJobContact: sd_bus_message_read failed r = -"}},
        {"read_flag",
         "ret = (0, 'x')",
         "(is)",
         GetJobLocked,
         "GetJobLocked",
         "fail -1 locked",
         {kPrefix + "GetJobLocked: Error parsing reply r = -"}},
        {"read_text",
         "ret = 5",
         "i",
         GetCurrentJobID,
         "GetCurrentJobID",
         "fail old",
         {kPrefix + "GetCurrentJobID: sd_bus_message_read failed r = -"}},
        {"read_texts",
         "ret = (0, 'a')",
         "(is)",
         CreateJob,
         "CreateJob",
         "fail -1 dev old",
         {kPrefix + "CreateJob: sd_bus_message_read failed r = -"}},
        // Codes other than 0: the reason families keep their text and log the code.
        {"code_reason_keeps_text",
         "ret = (9, 'new')",
         "",
         GetJobName,
         "GetJobName",
         "ok 9 old",
         {kPrefix + "GetJobName: sd_bus_message_read ok. errCode = 9, Error - Failed: Job ID not found"}},
        {"code_zero_reason_copies", "ret = (0, 'new')", "", GetJobName, "GetJobName", "ok 0 new", {}},
        {"code_message_copies_text", "ret = (9, 'new')", "", GetJob, "GetJob", "ok 9 new", {}},
        {"code_message_not_logged", "ret = 2", "", DeleteJob, "DeleteJob", "ok 2", {}},
        {"code_reason_short",
         "ret = 5",
         "",
         SearchJobs,
         "SearchJobs",
         "ok 5",
         {"SearchJobs: sd_bus_message_read ok. errCode = 5, Error - Failed: Filesystem error"}},
        {"code_reason_short_keeps_text",
         "ret = (7, 'new')",
         "",
         GetSearchResults,
         "GetSearchResults",
         "ok 7 old",
         {"GetSearchResults: sd_bus_message_read ok. errCode = 7, Error - Failed: No current job"}},
        {"code_list",
         "ret = 2",
         "",
         DeleteJobList,
         "DeleteJobList",
         "ok 2",
         {kPrefix + "DeleteJobList: sd_bus_message_read ok. errCode = 2, Error - Failed: Device not found"}},
        {"code_flag_keeps_flag",
         "ret = (9, False)",
         "",
         GetJobLocked,
         "GetJobLocked",
         "ok 9 locked",
         {kPrefix + "GetJobLocked: sd_bus_message_read ok. errCode = 9, Error - Failed: Job ID not found"}},
        {"code_zero_flag", "ret = (0, False)", "", GetJobLocked, "GetJobLocked", "ok 0 unlocked", {}},
        {"code_contact_copies_index",
         "ret = (25, 4)",
         "",
         AddJobContact,
         "AddJobContact",
         "ok 25 4",
         {kPrefix + "AddJobContact: sd_bus_message_read ok. errCode = 25, Error - Failed: List full"}},
        {"code_texts_copied", "ret = (15, 'A', 'B')", "", CreateJob, "CreateJob", "ok 15 A B", {}},
        {"code_unknown",
         "ret = (31, 'new')",
         "",
         GetJobName,
         "GetJobName",
         "ok 31 old",
         {kPrefix + "GetJobName: sd_bus_message_read ok. errCode = 31, Error - Unknown error code"}},
        // Media items.
        {"open_media",
         offline,
         "",
         AddVideoMediaItem,
         "AddVideoMedia",
         "fail -1",
         {kPrefix + "AddVideoMediaItem: sd_bus_open_user failed r = -"}},
        {"call_media",
         kRefuse,
         "",
         AddVideoMediaItem,
         "AddVideoMedia",
         "fail -1",
         {kPrefix + "AddVideoMediaItem: sd_bus_call_method failed r = -"}},
        {"call_media_text", kRefuse, "", AddVideoMediaItem, "AddVideoMedia", "fail -1", {" reason: refused"}},
        {"call_snapshot",
         kRefuse,
         "",
         AddSnapshotMediaItem,
         "AddSnapshotMedia",
         "fail -1",
         {"libhaldor::JobsManager::AddSnapshotMediaItemm: sd_bus_call_method failed r = -"}},
        {"read_media_not_logged", "ret = 'x'", "s", AddVideoMediaItem, "AddVideoMedia", "fail -1", {}},
        {"code_media",
         "ret = 4",
         "",
         AddVideoMediaItem,
         "AddVideoMedia",
         "ok 4",
         {kPrefix +
          "AddVideoMediaItem: sd_bus_message_read ok. rtnCode = 4, Error - Failed: Insufficient space"}},
        {"code_media_id_copied",
         "ret = (10, 'm7')",
         "",
         GetMediaID,
         "GetMediaID",
         "ok 10 m7",
         {"libhaldor::JobsManager::GetMediaID: Return code Failed: Media ID not found"}},
        {"code_included_on_any_code",
         "ret = (10, 1)",
         "",
         GetMediaIsIncludedInReport,
         "GetMediaIsIncludedInReport",
         "ok 10 included",
         {}},
        {"read_included",
         "ret = (0, 'x')",
         "(is)",
         GetMediaIsIncludedInReport,
         "GetMediaIsIncludedInReport",
         "fail -1 left out",
         {kPrefix + "GetMediaIsIncludedInReport: Error parsing reply r = -"}},
        {"code_no_current_job",
         "ret = (7, '', 'stem')",
         "",
         GetNewMediaPathComponents,
         "GetNewMediaPathComponents",
         "ok 7 [] [stem]",
         {}},
        {"read_path_components",
         "ret = (0, 'a')",
         "(is)",
         GetNewMediaPathComponents,
         "GetNewMediaPathComponents",
         "fail -1 [old] [old]",
         {kPrefix + "GetNewMediaPathComponents: failed reading reply. r = -"}},
    };
}

// Inherits the private buses of JobsClientTest, so each reply case gets fresh buses.
class ReplyRuleTest : public JobsClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyRuleTest, EachFailedStepLogsItsOneLineAndWritesNothing) {
    const ReplyCase& c = GetParam();
    std::unique_ptr<testbench::StandIn> jobs;
    // Saved so that the offline cases, which point the variable elsewhere, can put it back.
    const std::string address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (c.code == "offline") {
        // The last argument 1 overwrites the existing value. Nothing listens at this path, so
        // opening the user bus fails.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    } else {
        jobs = Jobs();
        // Installs the case's Python as the member's answer, using its input signature and either
        // the case's output signature or the member's own.
        jobs->Reply(contract::kRootPath, contract::kInterface, c.member, InOf(c.member),
                    c.out.empty() ? DefaultOut(c.member) : c.out, c.code);
    }
    // Capture starts after setup, so only the lines the wrapper logs are counted.
    base::LogCapture log;
    // The offline cases make this call with no service at all, so their outputs show what each
    // wrapper leaves after failing to open the bus.
    const std::string outputs = c.call();
    // Restored before any check, so an ASSERT that returns early still leaves the bus address as
    // it was for later cases.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_EQ(outputs, c.outputs);
    std::vector<std::string> errors;
    for (const auto& line : log.Lines())
        if (line.priority == LOG_ERR) errors.push_back(line.text);
    // A count mismatch stops the case and prints the first error line for context.
    ASSERT_EQ(errors.size(), c.errors.size()) << (errors.empty() ? "" : errors[0]);
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_NE(errors[i].find(c.errors[i]), std::string::npos) << errors[i];
}

// Instantiates one test per ReplyCase, named after the case.
INSTANTIATE_TEST_SUITE_P(Jobs, ReplyRuleTest, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(JobsClientTest, EntryLinesNameTheWrapperAndItsLeadingTexts) {
    auto jobs = Jobs();
    base::LogCapture log;
    int32_t code = 0;
    std::string text;
    // code and text are shared across the calls, since only the logs are checked.
    H::SetJobName("dev", "job", "name", code);
    H::MoveJobList("src", "dest", Ids{"j"}, code);
    H::GetJobPrivateNotes("dev", "job", code, text);
    H::GetJobFolderPath("dev", "job", code, text);
    H::GetSearchStats("t", code, text);
    std::vector<std::string> debug;
    for (const auto& line : log.Lines())
        if (line.priority == LOG_DEBUG) debug.push_back(line.text);
    EXPECT_EQ(debug,
              (std::vector<std::string>{
                  "SetJobName deviceID = dev. jobID = job. name = name",
                  "MoveJobList src_deviceID = src, dest_deviceID = dest",
                  "GetJobPrivateNotes deviceID = dev. jobID = job.",
                  "GetJobFolderPath deviceID = dev. jobID = job",
                  "libhaldor::JobsManager::GetJobFolderPath:jobFolderPath: GetJobFolderPath ; returnCode: "
                  "Succeeded",
              }));
}

// Codes with a text map to it, while 30 and -1 fall outside the table and give "Unknown error
// code".
TEST(JobsReturnCodes, EveryCodeHasItsTextAndOthersAreUnknown) {
    struct Case {
        int32_t code;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "Succeeded"}, Case{7, "Failed: No current job"},
          Case{16, "Failed: Cannot delete/move current job"},
          Case{17, "Failed: Cannot delete/move locked job"}, Case{29, "Failed: Invalid range"},
          Case{30, "Unknown error code"}, Case{-1, "Unknown error code"}})
        EXPECT_EQ(H::ReturnCodeToString(c.code), c.text) << c.code;
    // Thirty entries, consistent with 29 having a text and 30 having none.
    EXPECT_EQ(JobsManagerD::ReturnCodeTable.size(), 30u);
    EXPECT_EQ(JobsManagerD::SearchMatchModeTable.at(1), "startsWith");
}

TEST_F(JobsClientTest, TheDeviceIdOfAFileIsItsStorageObjectPathBelowTheRoot) {
    testbench::StandIn storage(
        "storage", Storaged::contract::kServiceName, Storaged::contract::kRootPath,
        R"({"devices": [{"id": "sdb1", "set": {"MountPoint": ["s", "/media/usb"]}}]})");
    std::string id = "old";
    // A file below the mount point gives that device's id "sdb1" and result 0.
    EXPECT_EQ(H::GetDeviceIdFromFilename("/media/usb/jobs/a.mp4", id), 0);
    EXPECT_EQ(id, "sdb1");
    base::LogCapture log;
    // "/media/usb2" shares the text "/media/usb" yet gives -1, so a plain text prefix is not
    // enough to match. The failure also logs the storage call's result.
    EXPECT_EQ(H::GetDeviceIdFromFilename("/media/usb2/a.mp4", id), -1);
    // The failed lookup empties id rather than leaving "old".
    EXPECT_EQ(id, "");
    EXPECT_TRUE(log.Contains("Storage.GetPathFromFilename() failed -1"));
}

TEST_F(JobsClientTest, TheTargetDeviceIsReadWithoutALogLine) {
    std::string device = "old";
    {
        base::LogCapture log;
        EXPECT_LT(H::GetTargetDeviceID(device), 0);
        EXPECT_TRUE(log.Lines().empty());
    }
    // Still "old", so the failed read left the output untouched.
    EXPECT_EQ(device, "old");
    auto jobs = Jobs();
    EXPECT_EQ(H::GetTargetDeviceID(device), 0);
    EXPECT_EQ(device, "mmcblk0p3");
}

// Builds three signal rows by hand and refuses one by taking away its delivery function. It then
// checks the exact lines ListenEach logs with the client's ListenTexts.
TEST(JobsListenTexts, TheFirstSubscriptionsFailureHasNoBlankAfterTheColon) {
    auto ignore = [] {};
    const Korrin::SignalMatch root{contract::kServiceName, contract::kRootPath,
                                   clients::kObjectManagerInterface};
    struct Case {
        int refused;
        std::vector<std::string> logged;
    };
    // With row 0 refused, every row logs a failure, the first without a blank after the colon.
    // With row 1 refused, the first row logs nothing. Both cases end with the closing line.
    const std::vector<Case> cases = {
        {0,
         {"libhaldor::JobsManager:Failed to register InterfacesAdded signal",
          "libhaldor::JobsManager: Failed to register InterfacesRemoved signal",
          "libhaldor::JobsManager: Failed to register PropertiesChanged signal",
          "libhaldor::JobsManager: Failed to init signal listeners"}},
        {1,
         {"libhaldor::JobsManager: Failed to register InterfacesRemoved signal",
          "libhaldor::JobsManager: Failed to register PropertiesChanged signal",
          "libhaldor::JobsManager: Failed to init signal listeners"}},
    };
    testbench::PrivateBuses buses;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        // c.refused indexes this vector: 0 for InterfacesAdded and 1 for InterfacesRemoved.
        std::vector<clients::SignalRow> rows = {
            {"InterfacesAdded", Korrin::Subscription(root, Korrin::kInterfacesAdded, ignore)},
            {"InterfacesRemoved", Korrin::Subscription(root, Korrin::kInterfacesRemoved, ignore)},
            {"PropertiesChanged",
             Korrin::Subscription({contract::kServiceName, "", clients::kPropertiesInterface},
                                  Korrin::kPropertiesChanged, ignore)},
        };
        // A null deliver is what makes this row's subscription refused.
        rows[c.refused].subscription.deliver = nullptr;
        Korrin::DbusListener listener(nullptr);
        base::LogCapture log;
        // ListenEach reports failure in both cases.
        EXPECT_LT(clients::ListenEach(listener, rows.data(), rows.size(), H::ListenTexts()), 0);
        std::vector<std::string> lines;
        for (const auto& line : log.Lines()) lines.push_back(line.text);
        EXPECT_EQ(lines, c.logged);
    }
    // With no bus at that path, Listen fails when connecting and logs that line.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // A client with no loop, used only to reach Listen's connect step.
    H client(nullptr);
    base::LogCapture log;
    EXPECT_LT(client.Listen(), 0);
    EXPECT_TRUE(log.Contains("libhaldor::JobsManager: Failed to connect to dbus"));
}

TEST_F(JobsClientTest, SignalsOfTheServiceReachTheirSignals) {
    auto jobs = Jobs();
    testbench::Loop loop;
    // The client runs on the test's loop so that loop.RunUntil can deliver its signals.
    H client(loop.get());
    std::vector<std::string> events;
    client.InterfaceAddedSignal.connect([&](const std::string& path, sdbus_utils::PropertyMap& map) {
        events.push_back("added:" + path + ":" + std::to_string(map.size()));
    });
    client.InterfaceRemovedSignal.connect(
        [&](const std::string& path) { events.push_back("removed:" + path); });
    client.PropertiesChangedSignal.connect([&](const std::string& path, sdbus_utils::PropertyMap& map) {
        events.push_back("changed:" + path + ":" + std::to_string(map.size()));
    });
    ASSERT_EQ(client.Listen(), 0);
    // A device path below the root path, ending in "sdb1".
    const std::string device = std::string(contract::kRootPath) + "/sdb1";
    auto control = [&](const char* method, const std::function<int(sd_bus_message*)>& append) {
        jobs->Control(method, append);
    };
    // Another interface alone: nothing; the device interface beside another: once.
    control("EmitInterfacesAdded", [&](sd_bus_message* m) {
        // Carries only the other interface, which reaches no signal.
        return sd_bus_message_append(m, "ss", device.c_str(), R"({"org.example.Other": {"A": ["i", 1]}})");
    });
    control("EmitInterfacesAdded", [&](sd_bus_message* m) {
        // Carries the device interface beside the other one and gives the single added event,
        // whose map holds two entries.
        return sd_bus_message_append(
            m, "ss", device.c_str(),
            R"({"org.example.Other": {"A": ["i", 1]}, "com.velmora.common.JobsManagerDaemon1.Device": {"Name": ["s", "usb"], "Free": ["t", 5]}})");
    });
    // A change on the root path of another interface is the second emit expected to reach nothing.
    control("EmitPropertiesChanged", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "sss", contract::kRootPath, "org.example.Other",
                                     R"({"A": ["i", 1]})");
    });
    // The jobs interface on the root path reaches PropertiesChanged with one property.
    control("EmitPropertiesChanged", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "sss", contract::kRootPath, contract::kInterface,
                                     R"({"TargetDeviceID": ["s", "sdb1"]})");
    });
    // The device interface on a device path reaches PropertiesChanged too.
    control("EmitPropertiesChanged", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "sss", device.c_str(), contract::kDeviceInterface,
                                     R"({"Name": ["s", "x"]})");
    });
    // Removal names only the other interface, yet still gives one removal event for the device
    // path.
    control("EmitInterfacesRemoved", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "sas", device.c_str(), 1, "org.example.Other");
    });
    // Waits for the four expected events. The exact comparison after it also fails on any extra
    // event that has arrived by then.
    ASSERT_TRUE(loop.RunUntil([&] { return events.size() >= 4; }));
    EXPECT_EQ(events, (std::vector<std::string>{"added:" + device + ":2",
                                                "changed:" + std::string(contract::kRootPath) + ":1",
                                                "changed:" + device + ":1", "removed:" + device}));
}

// Answers both counts members with the same reply, then calls each wrapper into a record fenced by
// sentinel bytes. It checks the code, the counts and that the fences stay unwritten.
TEST_F(JobsClientTest, MediaCountsKeepTheirLow16BitsAndNothingAroundTheRecordIsWritten) {
    auto jobs = Jobs();
    // Eight bytes on each side of the record, so a write past either end changes a fence.
    struct Guarded {
        uint8_t before[8];
        JobsManagerD::mediaCounts_t counts;
        uint8_t after[8];
    };
    struct Case {
        const char* name;
        // The reply list holds the code first, then five counts.
        const char* reply;
        int32_t code;
        const char* counts;
    };
    // "wide" shows each count cut to its low 16 bits. 70000 becomes 70000 − 65536 = 4464, 65536
    // becomes 0 and -1 becomes 65535, while 65535 and 0 stay as they are.
    for (const Case& c : {Case{"plain", "[0, 1, 2, 3, 4, 5]", 0, "1,2,3,4,5"},
                          Case{"wide", "[8, 70000, 65535, 65536, -1, 0]", 8, "4464,65535,0,65535,0"}}) {
        SCOPED_TRACE(c.name);
        // Both members get the same reply, so one Case checks both wrappers.
        for (const char* member :
             {contract::member::GetJobMediaCounts.Name(), contract::member::CurrentJobMediaCounts.Name()})
            jobs->Control("SetReply",
                          [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", member, c.reply); });
        // current 0 calls GetJobMediaCounts and current 1 calls GetCurrentJobMediaCounts.
        for (int current = 0; current < 2; ++current) {
            Guarded g;
            std::fill(std::begin(g.before), std::end(g.before), 0xAB);
            std::fill(std::begin(g.after), std::end(g.after), 0xAB);
            // The counts start at 0xABAB so that a count left unwritten shows in the comparison.
            std::fill(std::begin(g.counts.counts), std::end(g.counts.counts), 0xABAB);
            int32_t code = -1;
            base::LogCapture log;
            int r = current ? H::GetCurrentJobMediaCounts(code, g.counts)
                            : H::GetJobMediaCounts("dev", "job", code, g.counts);
            EXPECT_GE(r, 0);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(Counts(g.counts), c.counts);
            // Every fence byte must still be 0xAB after the call.
            for (uint8_t b : g.before) EXPECT_EQ(b, 0xAB);
            for (uint8_t b : g.after) EXPECT_EQ(b, 0xAB);
            const std::string line = std::string(kPrefix) +
                                     (current ? "GetCurrentJobMediaCounts" : "GetJobMediaCounts") +
                                     ": returnCode: Failed: Job not open";
            // A nonzero code, here 8, logs the code's line once; code 0 logs none.
            EXPECT_EQ(log.Count(line), c.code == 0 ? 0u : 1u);
        }
    }
}

// Runs three wrappers a thousand times and requires the process's open descriptor count to equal
// what it was after one warm-up round.
TEST_F(JobsClientTest, ManyCallsLeaveNoDescriptorBehind) {
    auto jobs = Jobs();
    auto once = [] {
        int32_t code = 0;
        std::string text;
        H::GetJobName("dev", "job", code, text);
        H::DeleteJobList("dev", Ids{"a", "b"}, code);
        H::AddVideoMediaItem("video recording", "v.mp4", "r.mp4", "t.jpeg", "", kAngles, kDistance, code);
    };
    // The warm-up round puts descriptors opened only on the first calls into the baseline.
    once();
    const int before = testbench::OpenDescriptors();
    for (int i = 0; i < 1000; ++i) once();
    // A descriptor kept by any call would show as a difference after the thousand rounds.
    EXPECT_EQ(testbench::OpenDescriptors(), before);
}

}  // namespace
