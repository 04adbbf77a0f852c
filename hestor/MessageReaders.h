#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

// Readers of message contents that nothing in the daemon calls.
namespace ControllerDaemon {

// Sees one entry of an "a{sv}": the message inside the entry's variant, the variant's contents
// signature, the key and the caller's data. False leaves the value unread, and it is skipped.
using VariantEntryHandler = std::function<bool(sd_bus_message* m, const std::string& contents,
                                               const std::string& key, void* userdata)>;

// Walks the "a{sv}" at the message's position, handing each entry to `handler`. A result below 1
// of entering the array is returned as it is; otherwise the result of leaving the array.
int ParseVariantDictionary(sd_bus_message* m, const VariantEntryHandler& handler, void* userdata);

// Reads one value of type b, d, i, s, u or x (the first character of `signature`) and stores it
// under `key` in `object`. False for another type or a failed read.
bool ReadJsonValue(sd_bus_message* m, std::string& signature, const std::string& key, nlohmann::json& object);

}  // namespace ControllerDaemon
