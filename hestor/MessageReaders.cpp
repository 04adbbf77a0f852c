/*
 * Walks an "a{sv}" dictionary inside an sd-bus message one entry at a time and hands each variant
 * to a caller's handler. It also supplies one such handler body that copies basic-typed values
 * into a JSON object. For each entry, ParseVariantDictionary reads the key, peeks the variant's
 * contents signature, enters the variant and calls the handler, which is then positioned at the
 * value. A handler that returns false leaves the value to be skipped here. ReadJsonValue picks a
 * Korrin::Codec reader from the signature's first character.
 */
#include "MessageReaders.h"

#include <cstdint>
#include <string>

#include "base/Log.h"
#include "base/LogText.h"
#include "korrin/Codec.h"

namespace ControllerDaemon {

int ParseVariantDictionary(sd_bus_message* m, const VariantEntryHandler& handler, void* userdata) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    // Zero or a negative result returns before any entry is read, so the final exit below is
    // reached only after the array was entered.
    if (r < 1) return r;
    // Each step must succeed for the walk to go on: a message that stops making sense ends it, so
    // a broken dictionary is never walked in circles.
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* key = nullptr;
        const char* contents = nullptr;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key) <= 0) break;
        if (sd_bus_message_peek_type(m, nullptr, &contents) <= 0 || !contents) break;
        // The signature is copied once and then reused for entering the variant, for the handler,
        // and for the skip and its log line.
        const std::string signature = contents;
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, signature.c_str()) <= 0) break;
        if (!handler(m, signature, key, userdata)) {
            // A failed skip is only logged; the two exits below then decide whether the walk goes
            // on.
            if (sd_bus_message_skip(m, signature.c_str()) < 0)
                Log(LOG_ERR, " %c Failed to skip %s, type: %s", signature[0], base::Clipped(key).c_str(),
                    base::Clipped(signature).c_str());
        }
        // Both exits are needed, variant first and then entry, to reach the next dict entry.
        // Either one failing ends the walk, and the array exit still runs.
        if (sd_bus_message_exit_container(m) < 0) break;  // the variant
        if (sd_bus_message_exit_container(m) < 0) break;  // the entry
    }
    return sd_bus_message_exit_container(m);
}

namespace {

template <typename T>
bool Store(sd_bus_message* m, const std::string& key, nlohmann::json& object) {
    T value{};
    // Only a read above 0 reaches the assignment, so a failed read leaves `object` without the
    // key.
    if (Korrin::Codec<T>::Read(m, value) <= 0) return false;
    object[key] = value;
    return true;
}

}  // namespace

bool ReadJsonValue(sd_bus_message* m, std::string& signature, const std::string& key,
                   nlohmann::json& object) {
    // An empty signature has no first character to switch on.
    if (signature.empty()) return false;
    switch (signature[0]) {
        case SD_BUS_TYPE_BOOLEAN:
            return Store<bool>(m, key, object);
        case SD_BUS_TYPE_DOUBLE:
            return Store<double>(m, key, object);
        case SD_BUS_TYPE_INT32:
            return Store<int32_t>(m, key, object);
        case SD_BUS_TYPE_UINT32:
            return Store<uint32_t>(m, key, object);
        case SD_BUS_TYPE_INT64:
            return Store<int64_t>(m, key, object);
        case SD_BUS_TYPE_STRING:
            return Store<std::string>(m, key, object);
        default:
            return false;
    }
}

}  // namespace ControllerDaemon
