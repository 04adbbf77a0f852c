#pragma once

#include <string>

// The secrets of the service keys, kept out of the program: <root><sysconfdir>/wendal/service-key
// (the sysconfdir the build was configured with: /etc in a package for the prefix /usr), read
// once at start-up, key=value lines (# starts a comment line):
//
//   master_key=<32 lower-case hexadecimal characters>     what a master_key.txt must begin with
//   unit_key_label=<6 characters>                         mixed into every unit's own key, before
//   unit_key_separator=<8 characters>                     the model and before the serial number
//
// The file must be a regular file of this process's user with no group or other access. A file
// that is missing or not so turns both kinds of key off; a missing or malformed master key turns
// master keys off, missing or malformed labels turn unit keys off. Each is logged once, without
// the values.
struct ServiceKeyConfig {
    static constexpr const char* kPath = VELMORA_SYSCONFDIR "/wendal/service-key";

    std::string masterKey;  // empty: master keys are off
    std::string unitLabel;  // both empty: unit keys are off
    std::string unitSeparator;

    bool MasterKeysOn() const { return !masterKey.empty(); }
    bool UnitKeysOn() const { return !unitLabel.empty() && !unitSeparator.empty(); }

    static ServiceKeyConfig Load();
    // The same from a text already read (the checks on the file aside).
    static ServiceKeyConfig Parse(const std::string& text);
};
