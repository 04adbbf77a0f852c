/*
 * Turns a list of Member rows into an sd-bus vtable through the sdbus_utils::vtable helpers, and
 * adds helpers for answering failures and emitting property changes. BuildVtable puts AddMembers
 * between the vtable's start and end entries. AddMembers refuses a repeated kind-and-name pair
 * before AddOne adds each row according to its kind. The first failure stops the build and is
 * logged with the member's name.
 */
#include "korrin/Members.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "base/Log.h"
#include "korrin/PrescribedVtable.h"

namespace Korrin {

namespace vt = sdbus_utils::vtable;

namespace {

int AddOne(vt::Vtable& table, const Member& row) {
    switch (row.kind) {
        case Member::Kind::Method:
            return vt::AddVtableMethod(table, row.name, row.signature, row.result, row.method, row.flags);
        case Member::Kind::Property:
            return vt::AddPropertyReadOnly(table, row.name, row.signature, row.get, row.flags);
        case Member::Kind::WritableProperty:
            return vt::AddProperty(table, row.name, row.signature, row.get, row.set, row.flags);
        case Member::Kind::Signal:
            return vt::AddSignal(table, row.name, row.signature, row.flags);
    }
    // Reached only when kind holds a value outside the four enumerators; such a row is refused
    // rather than added.
    return -EINVAL;
}

}  // namespace

int members_detail::AnswerFailure(const Failure* failure, sd_bus_error* error, int r) {
    // An error the handler has already set is kept, so its answer is not overwritten; with no
    // Failure the code r passes through unchanged.
    if (!failure || sd_bus_error_is_set(error)) return r;
    if (failure->log) Log(LOG_ERR, "%s", failure->log);
    // With no answer text the caller gets r back; otherwise the result of sd_bus_error_set_const
    // replaces r.
    return failure->answer ? sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, failure->answer) : r;
}

int AddMembers(vt::Vtable& table, const std::vector<Member>& rows) {
    std::set<std::pair<Member::Kind, std::string>> seen;
    for (const Member& row : rows) {
        // A name may appear once per kind: a method and a property may both be "Foo", but a second
        // method "Foo" gives -EEXIST and stops the build.
        int r = seen.insert({row.kind, row.name}).second ? AddOne(table, row) : -EEXIST;
        if (r < 0) {
            Log(LOG_ERR, "sdbus_utils::vtable: cannot add %s: %s", row.name.c_str(), strerror(-r));
            return r;
        }
    }
    return 0;
}

int BuildVtable(vt::Vtable& table, const std::vector<Member>& rows, uint64_t startFlags) {
    int r = vt::AddStart(table, startFlags);
    if (r >= 0) r = AddMembers(table, rows);
    if (r >= 0) r = vt::AddEnd(table);
    return r;
}

int EmitPropertiesChanged(sd_bus* bus, const std::string& path, const std::string& interface,
                          const std::vector<std::string>& names) {
    if (!bus) return -ENOTCONN;
    std::vector<char*> list;
    // One extra slot holds the nullptr terminator that the strv call needs; an empty names gives a
    // list holding only nullptr.
    list.reserve(names.size() + 1);
    for (const std::string& name : names) list.push_back(const_cast<char*>(name.c_str()));
    list.push_back(nullptr);
    int r = sd_bus_emit_properties_changed_strv(bus, path.c_str(), interface.c_str(), list.data());
    // Positive results are folded to 0, so callers see either 0 or a negative errno.
    return r < 0 ? r : 0;
}

}  // namespace Korrin
