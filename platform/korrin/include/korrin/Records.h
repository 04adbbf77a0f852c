#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "korrin/Codec.h"

// What another service's reply carries, read into records of one's own through the codec: the
// "a{sv}" of an object's properties into a struct's fields, the "a{oa{sa{sv}}}" of a
// GetManagedObjects object by object and interface by interface, and an array of which only the
// first elements are kept. For a reader that knows what it wants: nothing goes through std::any,
// and what no field takes is stepped over unread.
namespace Korrin {

// One property a record takes from an "a{sv}": its name, the signature of the values it takes,
// and how such a value (the message inside the variant) is read into the record. A value of
// another signature is stepped over, and the field keeps what it held.
template <typename Record>
struct PropertyRow {
    const char* name;
    const char* signature;
    int (*read)(sd_bus_message* m, Record& record);
};

template <typename Record>
using PropertyRows = std::vector<PropertyRow<Record>>;

namespace records_detail {

template <auto Field>
struct FieldOf;
template <typename R, typename T, T R::*Field>
struct FieldOf<Field> {
    using Record = R;
    using Type = T;
};

template <auto Field>
int ReadField(sd_bus_message* m, typename FieldOf<Field>::Record& record) {
    return Codec<typename FieldOf<Field>::Type>::Read(m, record.*Field);
}

}  // namespace records_detail

// The row of a field read by its own codec: PropertyField<&Device::name>("Name"). `signature`
// names another wire type the codec reads into the field (a std::string also reads "o").
template <auto Field>
PropertyRow<typename records_detail::FieldOf<Field>::Record> PropertyField(
    const char* name,
    const char* signature = Codec<typename records_detail::FieldOf<Field>::Type>::Signature()) {
    return {name, signature, records_detail::ReadField<Field>};
}

// Reads the "a{sv}" at the message's position into `record` through `rows`; an entry that no row
// takes is stepped over. 1, or a negative errno (the fields read before the failure keep their
// new values).
template <typename Record>
int ReadRecord(sd_bus_message* m, const PropertyRows<Record>& rows, Record& record) {
    int r = Expect(sd_bus_message_enter_container(m, 'a', "{sv}"));
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        const char* contents = nullptr;
        r = Expect(sd_bus_message_read_basic(m, 's', &name));
        if (r > 0) r = Expect(sd_bus_message_peek_type(m, nullptr, &contents));
        if (r < 0) return r;
        const PropertyRow<Record>* taken = nullptr;
        for (const PropertyRow<Record>& row : rows) {
            if (std::strcmp(row.name, name) == 0 && std::strcmp(row.signature, contents) == 0) {
                taken = &row;
                break;
            }
        }
        if (taken) {
            r = Expect(sd_bus_message_enter_container(m, 'v', contents));
            if (r > 0) r = taken->read(m, record);
            if (r >= 0) r = sd_bus_message_exit_container(m);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    return r < 0 ? r : 1;
}

// A record that travels as the "a{sv}" of its properties, read only (a signal's changed
// properties):
//   template <> struct Codec<Change> : PropertyRecordCodec<Change, ChangeRows> {};
// over `const PropertyRows<Change>& ChangeRows()`. The record is written only when the whole
// dictionary was read.
template <typename Record, const PropertyRows<Record>& (*Rows)()>
struct PropertyRecordCodec {
    static const char* Signature() { return "a{sv}"; }
    static int Read(sd_bus_message* m, Record& out) {
        Record read{};
        int r = ReadRecord(m, Rows(), read);
        if (r < 0) return r;
        out = std::move(read);
        return 1;
    }
};

// Walks the "a{oa{sa{sv}}}" at the message's position (a GetManagedObjects reply): calls
// `each(path, interface, m)` once for every interface of every object, in the order of the
// message, with `m` at that interface's "a{sv}" and the two texts valid until it returns. It reads
// the properties (ReadRecord) or leaves them, and then they are stepped over; a negative result
// stops the walk and is passed back. 1 or a negative errno.
template <typename Each>
int ReadObjectTree(sd_bus_message* m, Each&& each) {
    int r = Expect(sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}"));
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        r = Expect(sd_bus_message_read_basic(m, 'o', &path));
        if (r > 0) r = Expect(sd_bus_message_enter_container(m, 'a', "{sa{sv}}"));
        while (r > 0 && (r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char* interface = nullptr;
            r = Expect(sd_bus_message_read_basic(m, 's', &interface));
            if (r > 0) r = each(static_cast<const char*>(path), static_cast<const char*>(interface), m);
            if (r >= 0) r = sd_bus_message_at_end(m, 0);
            if (r == 0) r = sd_bus_message_skip(m, "a{sv}");
            if (r >= 0) r = sd_bus_message_exit_container(m);
            if (r >= 0) r = 1;
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);  // the interfaces
        if (r >= 0) r = sd_bus_message_exit_container(m);  // the object's entry
        if (r < 0) return r;
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    return r < 0 ? r : 1;
}

// Where ReadAtMost stopped short.
enum class ArrayStep { Enter, Element, Exit };

// Reads the array of T at the message's position, appending its first `cap` elements to `items`
// and stepping over the rest, so that a service's long list costs no more than the cap. The
// elements read before a failure stay appended. 1, or a negative errno with `failed` (when given)
// naming the step that failed.
template <typename T>
int ReadAtMost(sd_bus_message* m, size_t cap, std::vector<T>& items, ArrayStep* failed = nullptr) {
    const auto fail = [failed](ArrayStep step, int r) {
        if (failed) *failed = step;
        return r;
    };
    int r = Expect(sd_bus_message_enter_container(m, 'a', Codec<T>::Signature()));
    if (r < 0) return fail(ArrayStep::Enter, r);
    for (size_t count = 0; count < cap && (r = sd_bus_message_at_end(m, 0)) == 0; ++count) {
        T item{};
        r = Codec<T>::Read(m, item);
        if (r < 0) return fail(ArrayStep::Element, r);
        items.push_back(std::move(item));
    }
    if (r < 0) return fail(ArrayStep::Element, r);
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        r = sd_bus_message_skip(m, Codec<T>::Signature());
        if (r < 0) return fail(ArrayStep::Element, r);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r < 0 ? fail(ArrayStep::Exit, r) : 1;
}

}  // namespace Korrin
