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
// code, and reads with one or two values beside it; the wrappers differ only in member (declared
// with its argument and reply types in the contract), log texts and a few reply rules. So each
// wrapper is one row:
//
//   inline constexpr auto JOBS_DELETE_JOB = calls::Row(
//       contract::member::DeleteJob, calls::Family::Message, "%s deviceID = %s. jobID = %s");
//   int H::DeleteJob(const std::string& deviceID, const std::string& jobID, int32_t& code) {
//       return JOBS_DELETE_JOB(deviceID, jobID, code);
//   }
//
// and one call path interprets it: the entry line, the frame's call with the family's texts, then
// the reply rules of its shape and family. The outputs are written only once the reply was read.
namespace JobsManagerD::calls {

// Every text of the client begins with this prefix.
constexpr const char* kLogPrefix = "libhaldor::JobsManager";

namespace reply = contract::reply;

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

// One wrapper of the jobs client: its name (the label of its texts; the member's name unless the
// wrapper is named otherwise), its method row (member, argument and reply types, the family's
// step texts), family, entry line and the exceptions a few wrappers have (their own call, read or
// code text, a line after the read).
template <typename... A, typename R>
struct Row<clients::In<A...>, R> {
    const char* wrapper;
    Family family;
    EntryText entry;
    clients::Method<clients::In<A...>, clients::Out<R>> method;
    CodeLine code;
    ReadLine afterRead;

    constexpr Row(const char* wrapperName,
                  const Korrin::MethodOf<clients::In<A...>, clients::Out<R>>& declared, Family rowFamily,
                  EntryText entryText = nullptr)
        : wrapper(wrapperName),
          family(rowFamily),
          entry(entryText),
          method(kRoot.Method(declared)
                     .OpenFailed(TextsOf(rowFamily).steps.openFailed)
                     .CallFailed(TextsOf(rowFamily).steps.callFailed)
                     .ReadFailed(TextsOf(rowFamily).steps.readFailed)),
          code(TextsOf(rowFamily).code) {}
    constexpr Row(const Korrin::MethodOf<clients::In<A...>, clients::Out<R>>& declared, Family rowFamily,
                  EntryText entryText = nullptr)
        : Row(declared.Name(), declared, rowFamily, entryText) {}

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

// A row's types are its member's declaration's.
template <typename... A, typename R>
Row(const char*, const Korrin::MethodOf<clients::In<A...>, clients::Out<R>>&, Family)
    -> Row<clients::In<A...>, R>;
template <typename... A, typename R>
Row(const char*, const Korrin::MethodOf<clients::In<A...>, clients::Out<R>>&, Family, EntryText)
    -> Row<clients::In<A...>, R>;
template <typename... A, typename R>
Row(const Korrin::MethodOf<clients::In<A...>, clients::Out<R>>&, Family) -> Row<clients::In<A...>, R>;
template <typename... A, typename R>
Row(const Korrin::MethodOf<clients::In<A...>, clients::Out<R>>&, Family, EntryText)
    -> Row<clients::In<A...>, R>;

}  // namespace JobsManagerD::calls
