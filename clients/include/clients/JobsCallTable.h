#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "base/Log.h"
#include "clients/ClientFrame.h"
#include "clients/JobsContract.h"
#include "clients/JobsMediaTypes.h"
#include "korrin/Codec.h"

// The call table of the jobs client. The jobs daemon answers nearly every call with its return
// code, and reads with one or two values beside it; the wrappers differ only in member, argument
// and reply types, log texts and a few reply rules. So each wrapper is one row:
//
//   inline constexpr auto JOBS_DELETE_JOB =
//       calls::Row<clients::In<std::string, std::string>, calls::reply::Code>(
//           "DeleteJob", contract::member::kDeleteJob, calls::Family::Message, "%s deviceID = %s. jobID =
//           %s");
//   int H::DeleteJob(const std::string& deviceID, const std::string& jobID, int32_t& code) {
//       return JOBS_DELETE_JOB(deviceID, jobID, code);
//   }
//
// and one call path interprets it: the entry line, the frame's call with the family's texts, then
// the reply rules of its shape and family. The outputs are written only once the reply was read.
namespace JobsManagerD::calls {

// Every text of the client begins with this prefix.
constexpr const char* kLogPrefix = "libhaldor::JobsManager";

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
}  // namespace JobsManagerD::calls

namespace Korrin {

namespace detail {
// A struct of values in a row, read and appended as one D-Bus structure.
template <typename... Fields>
int ReadStruct(sd_bus_message* m, Fields&... fields) {
    int r = Expect(sd_bus_message_enter_container(m, 'r', SignatureOf<Fields...>()));
    if (r < 0) return r;
    r = ReadAll<Fields...>(m, fields...);
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    return r < 0 ? r : 1;
}
template <typename... Fields>
int AppendStruct(sd_bus_message* m, const Fields&... fields) {
    int r = sd_bus_message_open_container(m, 'r', SignatureOf<Fields...>());
    if (r >= 0) r = AppendAll<Fields...>(m, fields...);
    return r < 0 ? r : sd_bus_message_close_container(m);
}
}  // namespace detail

template <>
struct Codec<JobsManagerD::calls::reply::Code> {
    static const char* Signature() { return "i"; }
    static int Read(sd_bus_message* m, JobsManagerD::calls::reply::Code& out) {
        return Codec<int32_t>::Read(m, out.code);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::calls::reply::Code& in) {
        return Codec<int32_t>::Append(m, in.code);
    }
};
template <>
struct Codec<JobsManagerD::calls::reply::Text> {
    static const char* Signature() { return "s"; }
    static int Read(sd_bus_message* m, JobsManagerD::calls::reply::Text& out) {
        return Codec<std::string>::Read(m, out.text);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::calls::reply::Text& in) {
        return Codec<std::string>::Append(m, in.text);
    }
};
template <>
struct Codec<JobsManagerD::calls::reply::CodeText> {
    static const char* Signature() { return "(is)"; }
    static int Read(sd_bus_message* m, JobsManagerD::calls::reply::CodeText& out) {
        return detail::ReadStruct(m, out.code, out.text);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::calls::reply::CodeText& in) {
        return detail::AppendStruct(m, in.code, in.text);
    }
};
template <>
struct Codec<JobsManagerD::calls::reply::CodeTexts> {
    static const char* Signature() { return "(iss)"; }
    static int Read(sd_bus_message* m, JobsManagerD::calls::reply::CodeTexts& out) {
        return detail::ReadStruct(m, out.code, out.first, out.second);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::calls::reply::CodeTexts& in) {
        return detail::AppendStruct(m, in.code, in.first, in.second);
    }
};
template <>
struct Codec<JobsManagerD::calls::reply::CodeFlag> {
    static const char* Signature() { return "(ib)"; }
    static int Read(sd_bus_message* m, JobsManagerD::calls::reply::CodeFlag& out) {
        return detail::ReadStruct(m, out.code, out.flag);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::calls::reply::CodeFlag& in) {
        return detail::AppendStruct(m, in.code, in.flag);
    }
};
template <>
struct Codec<JobsManagerD::calls::reply::CodeByte> {
    static const char* Signature() { return "(iy)"; }
    static int Read(sd_bus_message* m, JobsManagerD::calls::reply::CodeByte& out) {
        return detail::ReadStruct(m, out.code, out.byte);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::calls::reply::CodeByte& in) {
        return detail::AppendStruct(m, in.code, in.byte);
    }
};

template <>
struct Codec<JobsManagerD::calls::reply::CodeNumber> {
    static const char* Signature() { return "(ii)"; }
    static int Read(sd_bus_message* m, JobsManagerD::calls::reply::CodeNumber& out) {
        return detail::ReadStruct(m, out.code, out.number);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::calls::reply::CodeNumber& in) {
        return detail::AppendStruct(m, in.code, in.number);
    }
};
template <>
struct Codec<JobsManagerD::calls::reply::CodeCounts> {
    static const char* Signature() { return "(iiiiii)"; }
    static int Read(sd_bus_message* m, JobsManagerD::calls::reply::CodeCounts& out) {
        auto& c = out.counts;
        return detail::ReadStruct(m, out.code, c[0], c[1], c[2], c[3], c[4]);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::calls::reply::CodeCounts& in) {
        const auto& c = in.counts;
        return detail::AppendStruct(m, in.code, c[0], c[1], c[2], c[3], c[4]);
    }
};

}  // namespace Korrin

namespace JobsManagerD::calls {

// How a wrapper's texts and reply rules go: each family's texts exist once (kFamilies).
enum class Family { Message, MessageShort, Reason, ReasonShort, List, Media };

// The line a reply with a code other than 0 logs: with the call's label, the code and its text
// ("%s: ... errCode = %d, Error - %s"), or with the label and the code's text only.
struct CodeLine {
    int priority = LOG_ERR;
    const char* format = nullptr;
    bool numbered = true;

    constexpr CodeLine() = default;
    constexpr CodeLine(std::nullptr_t) {}
    template <size_t N>
    constexpr CodeLine(const char (&text)[N])
        : format(clients::detail::LogText<'s', 'd', 's'>(text).format) {}
};

// A code line with the label and the code's text only, at `priority`.
template <size_t N>
constexpr CodeLine Named(int priority, const char (&text)[N]) {
    CodeLine line;
    line.priority = priority;
    line.format = clients::detail::LogText<'s', 's'>(text).format;
    line.numbered = false;
    return line;
}

// The entry line, at LOG_DEBUG before the connection is opened: the wrapper's name, then the
// wrapper's leading text arguments in order (as many as the line names).
using EntryText = clients::detail::LogText<'s', 's', 's', 's'>;

// A line some rows log after every read of a text reply, with the text and the code's text.
using ReadLine = clients::detail::LogText<'s', 's'>;

struct FamilyTexts {
    clients::MethodTexts steps;  // labelled: the label first
    CodeLine code;
    bool prefixed;       // the label is kLogPrefix, "::" and the wrapper's name; else the name
    bool textOnAnyCode;  // a "(is)" text is copied whatever the code; else only on code 0
};

inline constexpr clients::LabelledText kOpenFailed = clients::Labelled("%s: sd_bus_open_user failed r = %d");

inline constexpr FamilyTexts kFamilies[] = {
    // Message
    {{nullptr, kOpenFailed, clients::Labelled("%s: sd_bus_call_method failed r = %d, message = %s"),
      clients::Labelled("%s: sd_bus_message_read failed r = %d"), nullptr, nullptr},
     nullptr,
     true,
     true},
    // MessageShort
    {{nullptr, kOpenFailed, clients::Labelled("%s: sd_bus_call_method failed r = %d, message = %sn"),
      clients::Labelled("%s: sd_bus_message_read failed r = %d"), nullptr, nullptr},
     nullptr,
     false,
     true},
    // Reason
    {{nullptr, kOpenFailed, clients::Labelled("%s: sd_bus_call_method failed r = %d, reason = %s"),
      clients::Labelled("%s: Error parsing reply r = %d"), nullptr, nullptr},
     "%s: sd_bus_message_read ok. errCode = %d, Error - %s",
     true,
     false},
    // ReasonShort
    {{nullptr, kOpenFailed, clients::Labelled("%s: sd_bus_call_method failed r = %d, reason = %s"),
      clients::Labelled("%s: sd_bus_message_read failed r = %d"), nullptr, nullptr},
     "%s: sd_bus_message_read ok. errCode = %d, Error - %s",
     false,
     false},
    // List: the request is built element by element; an unreadable reply is not logged.
    {{nullptr, kOpenFailed, clients::Labelled("%s: sd_bus_call failed r = %d, reason = %s"), nullptr, nullptr,
      nullptr},
     "%s: sd_bus_message_read ok. errCode = %d, Error - %s",
     true,
     true},
    // Media: an unreadable reply is not logged.
    {{nullptr, kOpenFailed, clients::Labelled("%s: sd_bus_call_method failed r = %d reason: %s"), nullptr,
      nullptr, nullptr},
     "%s: sd_bus_message_read ok. rtnCode = %d, Error - %s",
     true,
     true},
};

constexpr const FamilyTexts& TextsOf(Family family) {
    return kFamilies[static_cast<size_t>(family)];
}

// What the reply rules of a row need at the read.
struct Rules {
    const char* label;
    CodeLine code;
    bool textOnAnyCode;
    ReadLine afterRead;
};

// The reply rules, one per shape (JobsManagerDaemonDbusHandler.cpp).
void Deliver(const reply::Code& reply, const Rules& rules, int32_t& code);
void Deliver(const reply::Text& reply, const Rules& rules, std::string& text);
void Deliver(const reply::CodeText& reply, const Rules& rules, int32_t& code, std::string& text);
void Deliver(const reply::CodeTexts& reply, const Rules& rules, int32_t& code, std::string& first,
             std::string& second);
void Deliver(const reply::CodeFlag& reply, const Rules& rules, int32_t& code, bool& flag);
void Deliver(const reply::CodeByte& reply, const Rules& rules, int32_t& code, uint8_t& byte);
// "(ii)": the flag is written whatever the code.
void Deliver(const reply::CodeNumber& reply, const Rules& rules, int32_t& code, bool& flag);
// "(iiiiii)": each count keeps the low 16 bits of its int32; nothing outside the record is written.
void Deliver(const reply::CodeCounts& reply, const Rules& rules, int32_t& code, mediaCounts_t& counts);

void LogEntry(const EntryText& entry, const char* wrapper, const char* first, const char* second,
              const char* third);

inline constexpr clients::RemoteObject kRoot{contract::kServiceName, contract::kRootPath,
                                             contract::kInterface};

template <typename Arguments, typename Reply>
struct Row;

// One wrapper of the jobs client: its name (the label of its texts), its method row (member,
// argument and reply types, the family's step texts), family, entry line and the exceptions a
// few wrappers have (their own call, read or code text, a line after the read).
template <typename... A, typename R>
struct Row<clients::In<A...>, R> {
    const char* wrapper;
    Family family;
    EntryText entry;
    clients::Method<clients::In<A...>, clients::Out<R>> method;
    CodeLine code;
    ReadLine afterRead;

    constexpr Row(const char* wrapperName, const char* member, Family rowFamily,
                  EntryText entryText = nullptr)
        : wrapper(wrapperName),
          family(rowFamily),
          entry(entryText),
          method(kRoot.Method<clients::In<A...>, clients::Out<R>>(member)
                     .OpenFailed(TextsOf(rowFamily).steps.openFailed)
                     .CallFailed(TextsOf(rowFamily).steps.callFailed)
                     .ReadFailed(TextsOf(rowFamily).steps.readFailed)),
          code(TextsOf(rowFamily).code) {}

    constexpr Row CallFailed(clients::FailureText text) const {
        Row changed = *this;
        changed.method = method.CallFailed(text);
        return changed;
    }
    constexpr Row ReadFailed(clients::FailureText text) const {
        Row changed = *this;
        changed.method = method.ReadFailed(text);
        return changed;
    }
    constexpr Row Code(CodeLine line) const {
        Row changed = *this;
        changed.code = line;
        return changed;
    }
    constexpr Row AfterRead(ReadLine line) const {
        Row changed = *this;
        changed.afterRead = line;
        return changed;
    }

    // The call: the arguments in the member's order, then the outputs of the reply's shape.
    template <typename... O>
    int operator()(const A&... arguments, O&... outputs) const {
        const FamilyTexts& texts = TextsOf(family);
        const char* leading[3] = {"", "", ""};
        size_t n = 0;
        [[maybe_unused]] auto take = [&](const auto& argument) {
            if constexpr (std::is_same_v<std::decay_t<decltype(argument)>, std::string>)
                if (n < 3) leading[n++] = argument.c_str();
        };
        (take(arguments), ...);
        LogEntry(entry, wrapper, leading[0], leading[1], leading[2]);
        const std::string label = texts.prefixed ? std::string(kLogPrefix) + "::" + wrapper : wrapper;
        R reply{};
        int r = clients::CallFrom(label.c_str(), method, arguments..., reply);
        if (r < 0) return r;
        Deliver(reply, Rules{label.c_str(), code, texts.textOnAnyCode, afterRead}, outputs...);
        return r;
    }
};

}  // namespace JobsManagerD::calls
