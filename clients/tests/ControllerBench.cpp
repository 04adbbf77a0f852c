/*
 * Builds the one table of controller-client wrappers that the tests walk, and counts the process's
 * open descriptors. Each row holds a lambda that calls one ControllerDaemonDbusHandler method with
 * fixed arguments and aims that method's output references at an Outputs. The row also holds the
 * contract member and kind the exchange should name, the signature and argument texts it should
 * send, and a formatter that turns the written Outputs into text. The formatters in the anonymous
 * namespace depend only on their Outputs; they join fields with commas and print bools as 1 or 0,
 * except Flag, which prints true or false. The table is a function-local static, so every caller
 * shares the same rows at the same addresses.
 */
#include "ControllerBench.h"

#include <dirent.h>

#include <string>

namespace controller_test {

namespace {

using H = Controllerd::ControllerDaemonDbusHandler;
namespace c = Controllerd::contract;
using K = clients::Kind;

// Bools inside the comma-joined texts appear as 1 or 0, as in the dst field of Time and the flag
// of Seconds.
std::string Bit(bool b) {
    return b ? "1" : "0";
}
// Code first, then text, unquoted: code 0 with text "done" gives "0,done".
std::string CodeText(const Outputs& o) {
    return std::to_string(o.code) + "," + o.text;
}
// The path leads: path "/media/shots/a.png", code 0 and text "ok" give "/media/shots/a.png,0,ok".
std::string PathCodeText(const Outputs& o) {
    return o.path + "," + CodeText(o);
}
// Fields in the record's order, year through second, with dst last as a bit: {2024, 3, 31, 2, 30,
// 15, true} gives "2024,3,31,2,30,15,1".
std::string Time(const Outputs& o) {
    const Controllerd::LocalDateTime& t = o.time;
    return std::to_string(t.year) + "," + std::to_string(t.month) + "," + std::to_string(t.day) + "," +
           std::to_string(t.hour) + "," + std::to_string(t.minute) + "," + std::to_string(t.second) + "," +
           Bit(t.dst);
}
// The cast to long long picks one std::to_string overload whatever integer type time_t is;
// 1711848615 with flag false gives "1711848615,0".
std::string Seconds(const Outputs& o) {
    return std::to_string(static_cast<long long>(o.seconds)) + "," + Bit(o.flag);
}
// The zone text is given as it stands, without quotes.
std::string Zone(const Outputs& o) {
    return o.zone;
}
// Property values as a WireValue's text.
std::string Flag(const Outputs& o) {
    // Words here, not the 1 or 0 that Bit gives for the same bool in the comma-joined texts.
    return o.flag ? "true" : "false";
}
// Each item goes in double quotes and every item after the first is preceded by ", ": an empty
// list gives "[]", and {"a", "b"} gives ["a", "b"] with the quotes.
std::string List(const Outputs& o) {
    std::string text = "[";
    for (size_t i = 0; i < o.list.size(); ++i) text += (i ? ", \"" : "\"") + o.list[i] + "\"";
    return text + "]";
}
std::string Number(const Outputs& o) {
    return std::to_string(o.number);
}
// std::to_string prints a double with six decimals, so 1.5 gives "1.500000"; the rows' double
// arguments, "0.250000" and "2.000000", are written in that same form.
std::string Rate(const Outputs& o) {
    return std::to_string(o.rate);
}

}  // namespace

// Rows are grouped by area; a Get row sends nothing, a Set row sends one value, and the getter and
// setter of one property share its member, as kMicEnabled does. Every row with a null formatter
// ignores its Outputs.
const std::vector<Wrapper>& Wrappers() {
    // Built once, on the first call, and kept for the program's life; C++ makes that first
    // construction thread-safe, and callers may keep pointers to rows because their addresses
    // never change.
    static const std::vector<Wrapper> table = {
        // Time and time zone.
        {"SetTime",
         c::kSetTime,
         K::Call,
         [](Outputs&) {
             // The record is 2025-12-31 23:59:60 and the row's texts expect second 60 sent as it
             // stands; the seven fields go as six i and one b for dst, and the final b of
             // "iiiiiibb" is the second argument.
             return H::SetTime(Controllerd::LocalDateTime{2025, 12, 31, 23, 59, 60, true}, true);
         },
         "iiiiiibb",
         {"2025", "12", "31", "23", "59", "60", "true", "true"},
         nullptr},
        {"SetTimeSeconds",
         c::kSetTimeSecs,
         K::Call,
         [](Outputs&) { return H::SetTime(static_cast<time_t>(-86400), true); },
         "ib",
         {"-86400", "true"},
         nullptr},
        {"SetTimeGPS", c::kSetTimeGPS, K::Call, [](Outputs&) { return H::SetTimeGPS(); }, "", {}, nullptr},
        {"GetTime",
         c::kGetTime,
         K::Call,
         [](Outputs& o) { return H::GetTime(o.time, false); },
         "b",
         {"false"},
         Time},
        {"GetTimeSeconds",
         c::kGetTimeSecs,
         K::Call,
         [](Outputs& o) { return H::GetTime(o.seconds, o.flag, true); },
         "b",
         {"true"},
         Seconds},
        {"SetDST", c::kSetDst, K::Call, [](Outputs&) { return H::SetDST(true); }, "b", {"true"}, nullptr},
        {"SetTimezone",
         c::kSetTimezone,
         K::Call,
         [](Outputs&) { return H::SetTimezone(std::string("Europe/Paris")); },
         "s",
         {"Europe/Paris"},
         nullptr},
        {"SetTimezoneUTC",
         c::kSetTimezoneUTC,
         K::Call,
         [](Outputs&) { return H::SetTimezone(-5, false); },
         "ib",
         {"-5", "false"},
         nullptr},
        {"SetTimezoneGPS",
         c::kSetTimezoneGPS,
         K::Call,
         [](Outputs&) { return H::SetTimezoneGPS(); },
         "",
         {},
         nullptr},
        {"GetTimezoneFromUTC",
         c::kGetTimezoneFromUTC,
         K::Call,
         [](Outputs& o) { return H::GetTimezoneFromUTC(o.zone, 1, true); },
         "ib",
         {"1", "true"},
         Zone},
        // Properties.
        {"GetDST", c::kGetDst, K::Get, [](Outputs& o) { return H::GetDST(o.flag); }, "", {}, Flag},
        {"GetTimezone",
         c::kGetTimezone,
         K::Get,
         [](Outputs& o) { return H::GetTimezone(o.zone); },
         "",
         {},
         Zone},
        {"GetTimezoneList",
         c::kGetTimezoneList,
         K::Get,
         [](Outputs& o) { return H::GetTimezoneList(o.list); },
         "",
         {},
         List},
        {"GetTimeSourceAvailable",
         c::kGetTimeSourceAvailable,
         K::Get,
         [](Outputs& o) { return H::GetTimeSourceAvailable(o.number); },
         "",
         {},
         Number},
        {"GetMicrophoneEnabled",
         c::kMicEnabled,
         K::Get,
         [](Outputs& o) { return H::GetMicrophoneEnabled(o.flag); },
         "",
         {},
         Flag},
        {"SetMicrophoneEnabled",
         c::kMicEnabled,
         K::Set,
         [](Outputs&) { return H::SetMicrophoneEnabled(true); },
         "b",
         {"true"},
         nullptr},
        {"GetSpeakerEnabled",
         c::kSpkrEnabled,
         K::Get,
         [](Outputs& o) { return H::GetSpeakerEnabled(o.flag); },
         "",
         {},
         Flag},
        {"SetSpeakerEnabled",
         c::kSpkrEnabled,
         K::Set,
         [](Outputs&) { return H::SetSpeakerEnabled(true); },
         "b",
         {"true"},
         nullptr},
        {"GetAudioFiles",
         c::kAudioFiles,
         K::Get,
         [](Outputs& o) { return H::GetAudioFiles(o.list); },
         "",
         {},
         List},
        {"GetSondeEnabled",
         c::kSonde,
         K::Get,
         [](Outputs& o) { return H::GetSondeEnabled(o.flag); },
         "",
         {},
         Flag},
        {"SetSondeEnabled",
         c::kSonde,
         K::Set,
         [](Outputs&) { return H::SetSondeEnabled(true); },
         "b",
         {"true"},
         nullptr},
        {"GetKeypadBeepEnabled",
         c::kKeypadBeepEnabled,
         K::Get,
         [](Outputs& o) { return H::GetKeypadBeepEnabled(o.flag); },
         "",
         {},
         Flag},
        {"SetKeypadBeepEnabled",
         c::kKeypadBeepEnabled,
         K::Set,
         [](Outputs&) { return H::SetKeypadBeepEnabled(true); },
         "b",
         {"true"},
         nullptr},
        {"GetPlaybackRate",
         c::kVideoPlaybackRate,
         K::Get,
         [](Outputs& o) { return H::GetPlaybackRate(o.rate); },
         "",
         {},
         Rate},
        {"SetPlaybackRate",
         c::kVideoPlaybackRate,
         K::Set,
         [](Outputs&) { return H::SetPlaybackRate(0.25); },
         "d",
         {"0.250000"},
         nullptr},
        // Sound.
        {"PlayAudio",
         c::kPlayAudio,
         K::Call,
         [](Outputs&) { return H::PlayAudio("chime.wav"); },
         "s",
         {"chime.wav"},
         nullptr},
        // Capture and playback.
        {"StartRecording",
         c::kVideoRecordStart,
         K::Call,
         [](Outputs& o) { return H::StartRecording(1280, 720, 4000000000u, o.code, o.text); },
         "uuu",
         {"1280", "720", "4000000000"},
         CodeText},
        {"StopRecording",
         c::kVideoRecordStop,
         K::Call,
         [](Outputs& o) { return H::StopRecording(o.code, o.text); },
         "",
         {},
         CodeText},
        {"PauseRecording",
         c::kVideoRecordPause,
         K::Call,
         [](Outputs& o) { return H::PauseRecording(o.code, o.text); },
         "",
         {},
         CodeText},
        {"ResumeRecording",
         c::kVideoRecordResume,
         K::Call,
         [](Outputs& o) { return H::ResumeRecording(o.code, o.text); },
         "",
         {},
         CodeText},
        {"StartDruvet",
         c::kDruvetRecordStart,
         K::Call,
         [](Outputs& o) { return H::StartDruvet(640, 480, 75, o.code, o.text); },
         "uuu",
         {"640", "480", "75"},
         CodeText},
        {"StopDruvet",
         c::kDruvetRecordStop,
         K::Call,
         [](Outputs& o) { return H::StopDruvet(o.code, o.text); },
         "",
         {},
         CodeText},
        {"PauseDruvet",
         c::kDruvetRecordPause,
         K::Call,
         [](Outputs& o) { return H::PauseDruvet(o.code, o.text); },
         "",
         {},
         CodeText},
        {"ResumeDruvet",
         c::kDruvetRecordResume,
         K::Call,
         [](Outputs& o) { return H::ResumeDruvet(o.code, o.text); },
         "",
         {},
         CodeText},
        {"StartAutoLog",
         c::kAutoLogRecordStart,
         K::Call,
         [](Outputs& o) { return H::StartAutoLog(320, 240, 60, o.code, o.text); },
         "uuu",
         {"320", "240", "60"},
         CodeText},
        {"StopAutoLog",
         c::kAutoLogRecordStop,
         K::Call,
         [](Outputs& o) { return H::StopAutoLog(o.code, o.text); },
         "",
         {},
         CodeText},
        {"PauseAutoLog",
         c::kAutoLogRecordPause,
         K::Call,
         [](Outputs& o) { return H::PauseAutoLog(o.code, o.text); },
         "",
         {},
         CodeText},
        {"ResumeAutoLog",
         c::kAutoLogRecordResume,
         K::Call,
         [](Outputs& o) { return H::ResumeAutoLog(o.code, o.text); },
         "",
         {},
         CodeText},
        {"StartPlayback",
         c::kVideoPlaybackStart,
         K::Call,
         [](Outputs& o) { return H::StartPlayback("/media/job/clip.mp4", 2.0, o.code, o.text); },
         "sd",
         {"/media/job/clip.mp4", "2.000000"},
         CodeText},
        {"StopPlayback",
         c::kVideoPlaybackStop,
         K::Call,
         [](Outputs& o) { return H::StopPlayback(true, o.code, o.text); },
         "b",
         {"true"},
         CodeText},
        {"SeekPlayback",
         c::kVideoPlaybackSeek,
         K::Call,
         [](Outputs& o) { return H::SeekPlayback(-15, o.code, o.text); },
         "i",
         {"-15"},
         CodeText},
        {"PausePlayback",
         c::kVideoPlaybackPause,
         K::Call,
         [](Outputs& o) { return H::PausePlayback(o.code, o.text); },
         "",
         {},
         CodeText},
        {"ResumePlayback",
         c::kVideoPlaybackResume,
         K::Call,
         [](Outputs& o) { return H::ResumePlayback(o.code, o.text); },
         "",
         {},
         CodeText},
        {"TakeSnapshot",
         c::kSnapshot,
         K::Call,
         [](Outputs& o) { return H::TakeSnapshot(1920, 1080, 90, o.path, o.code, o.text); },
         "uuu",
         {"1920", "1080", "90"},
         PathCodeText},
        {"TakeScreenshot",
         c::kScreenshot,
         K::Call,
         [](Outputs& o) { return H::TakeScreenshot("/media/shots", o.path, o.code, o.text); },
         "s",
         {"/media/shots"},
         PathCodeText},
    };
    return table;
}

// Counts the entries of /proc/self/fd, the Linux directory with one numeric entry per open
// descriptor; names starting with '.' are the "." and ".." entries and are skipped. Returns -1
// when the directory can't be opened.
int OpenDescriptors() {
    int count = 0;
    // Opening the directory itself takes a descriptor, and the listing includes it.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    // Closed only after the count, so the stream's descriptor is listed exactly once.
    closedir(dir);
    // With only stdin, stdout and stderr open, the listing shows four numeric entries and the
    // result is 3.
    return count - 1;  // the directory stream's own
}

}  // namespace controller_test
