#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korrin/Codec.h"
#include "korrin/Members.h"

// The contract of com.velmora.common.SyncDaemon1, the sync daemon's service: its object, its one
// interface (named as the service), the members its client calls and the record AddSyncs answers.
// The sync daemon is a neighbour outside this system; its client calls these names and the
// bench's stand-in serves them.
namespace SyncD::contract {

constexpr const char* kServiceName = "com.velmora.common.SyncDaemon1";
constexpr const char* kPath = "/com/velmora/common/SyncDaemon1";
constexpr const char* kInterface = "com.velmora.common.SyncDaemon1";

// Methods.
// Properties.
// Signals, each with one text.
inline const Korrin::Signal<std::string> DestinationSynced{"DestinationSynced"};
inline const Korrin::Signal<std::string> JobFileSynced{"JobFileSynced"};
inline const Korrin::Signal<std::string> SyncDestinationFull{"SyncDestinationFull"};

// What AddSyncs answers: the sync daemon's result code and its status text, "(is)".
struct AddSyncsReply {
    int32_t code = 0;
    std::string status;
};

// CancelSyncs takes the destinations, AddSyncs a source, a destination and the files; the two
// cancels answer a result code. The client only reads the two properties.
inline constexpr Korrin::MethodOf<Korrin::In<std::vector<std::string>>, Korrin::Out<int32_t>> CancelSyncs{
    "CancelSyncs"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> CancelAllDevices{"CancelAllDevices"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string, std::vector<std::string>>,
                                  Korrin::Out<AddSyncsReply>>
    AddSyncs{"AddSyncs"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> HasActiveSyncs{"HasActiveSyncs"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> SyncStatus{"SyncStatus"};

}  // namespace SyncD::contract

namespace Korrin {

// "(is)". Written only when the whole structure was read.
template <>
struct Codec<SyncD::contract::AddSyncsReply>
    : StructCodec<SyncD::contract::AddSyncsReply, &SyncD::contract::AddSyncsReply::code,
                  &SyncD::contract::AddSyncsReply::status> {};

}  // namespace Korrin
