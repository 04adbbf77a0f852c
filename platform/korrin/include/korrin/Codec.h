#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "korrin/PropertyMaps.h"

// The one table between D-Bus wire types and C++ types (see DESIGN: b y n q i u x t d s ab ai au as),
// with ay, maps a{KV} and variants holding one type.
namespace Korrin {

// sd-bus reads return 0 when nothing is left where a value was expected.
inline int Expect(int r) {
    return r == 0 ? -ENXIO : r;
}

// How a C++ type travels: its D-Bus signature, how it is read from and appended to a message.
// This table is the only place the layer maps types; a program may add a specialisation for a
// record of its own (a struct, or several values in a row for a method's reply).
template <typename T, typename Enable = void>
struct Codec;

template <typename T, char Type, typename Wire = T>
struct ScalarCodec {
    static const char* Signature() {
        static const char signature[] = {Type, '\0'};
        return signature;
    }
    static int Read(sd_bus_message* m, T& out) {
        Wire wire{};
        int r = Expect(sd_bus_message_read_basic(m, Type, &wire));
        if (r > 0) out = static_cast<T>(wire);
        return r;
    }
    static int Append(sd_bus_message* m, const T& value) {
        Wire wire = static_cast<Wire>(value);
        return sd_bus_message_append_basic(m, Type, &wire);
    }
};

// "b" travels as a 4-byte int, never as a C++ bool.
template <>
struct Codec<bool> : ScalarCodec<bool, 'b', int> {};
template <>
struct Codec<uint8_t> : ScalarCodec<uint8_t, 'y'> {};
template <>
struct Codec<int16_t> : ScalarCodec<int16_t, 'n'> {};
template <>
struct Codec<uint16_t> : ScalarCodec<uint16_t, 'q'> {};
template <>
struct Codec<int32_t> : ScalarCodec<int32_t, 'i'> {};
template <>
struct Codec<uint32_t> : ScalarCodec<uint32_t, 'u'> {};
template <>
struct Codec<int64_t> : ScalarCodec<int64_t, 'x'> {};
template <>
struct Codec<uint64_t> : ScalarCodec<uint64_t, 't'> {};
template <>
struct Codec<double> : ScalarCodec<double, 'd'> {};

// Whether sd-bus takes `text` as a D-Bus string as it stands: valid UTF-8 of characters it accepts,
// without a NUL.
bool IsBusText(const std::string& text);
// `text` with every byte that does not start such a character replaced by U+FFFD.
std::string BusText(const std::string& text);

// Reads "s", "o" or "g"; writes "s". A text written is made valid first (BusText): texts from
// outside (a tool's output, a file, a neighbour's answer) would otherwise fail the whole message,
// and with it every other value of a GetAll or GetManagedObjects.
template <>
struct Codec<std::string> {
    static const char* Signature() { return "s"; }
    static int Read(sd_bus_message* m, std::string& out) {
        char type = 0;
        int r = Expect(sd_bus_message_peek_type(m, &type, nullptr));
        if (r < 0) return r;
        if (type != 's' && type != 'o' && type != 'g') return -ENXIO;
        const char* text = nullptr;
        r = Expect(sd_bus_message_read_basic(m, type, &text));
        if (r > 0) out = text ? text : "";
        return r;
    }
    static int Append(sd_bus_message* m, const std::string& value) {
        if (IsBusText(value)) return sd_bus_message_append_basic(m, 's', value.c_str());
        return sd_bus_message_append_basic(m, 's', BusText(value).c_str());
    }
};

// A value that travels as an object path ("o") rather than a text.
struct ObjectPath {
    std::string path;
};

// The label of `path` one step below `prefix` with sd-bus's escaping undone (each "_" and two
// hexadecimal digits is that byte): "/org/freedesktop/network1/link/_312" below
// "/org/freedesktop/network1/link" is "12". Empty when the path is not one label below the prefix.
std::string PathLabel(const std::string& path, const std::string& prefix);

template <>
struct Codec<ObjectPath> {
    static const char* Signature() { return "o"; }
    static int Read(sd_bus_message* m, ObjectPath& out) {
        const char* path = nullptr;
        int r = Expect(sd_bus_message_read_basic(m, 'o', &path));
        if (r > 0) out.path = path ? path : "";
        return r;
    }
    static int Append(sd_bus_message* m, const ObjectPath& value) {
        return sd_bus_message_append_basic(m, 'o', value.path.c_str());
    }
};

template <typename Element>
struct ArrayCodec {
    static const char* Signature() {
        static const std::string signature = std::string("a") + Codec<Element>::Signature();
        return signature.c_str();
    }
    static int Read(sd_bus_message* m, std::vector<Element>& out) {
        int r = Expect(sd_bus_message_enter_container(m, 'a', Codec<Element>::Signature()));
        if (r < 0) return r;
        std::vector<Element> items;
        while ((r = sd_bus_message_at_end(m, 0)) == 0) {
            Element item{};
            r = Codec<Element>::Read(m, item);
            if (r < 0) return r;
            items.push_back(std::move(item));
        }
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        out = std::move(items);
        return 1;
    }
    static int Append(sd_bus_message* m, const std::vector<Element>& value) {
        int r = sd_bus_message_open_container(m, 'a', Codec<Element>::Signature());
        for (auto it = value.begin(); r >= 0 && it != value.end(); ++it) r = Codec<Element>::Append(m, *it);
        if (r < 0) return r;
        return sd_bus_message_close_container(m);
    }
};

template <>
struct Codec<std::vector<bool>> : ArrayCodec<bool> {};
template <>
struct Codec<std::vector<int32_t>> : ArrayCodec<int32_t> {};
template <>
struct Codec<std::vector<uint32_t>> : ArrayCodec<uint32_t> {};
template <>
struct Codec<std::vector<std::string>> : ArrayCodec<std::string> {};

// "ay" in one piece, not byte by byte.
template <>
struct Codec<std::vector<uint8_t>> {
    static const char* Signature() { return "ay"; }
    static int Read(sd_bus_message* m, std::vector<uint8_t>& out) {
        const void* data = nullptr;
        size_t size = 0;
        int r = Expect(sd_bus_message_read_array(m, 'y', &data, &size));
        if (r < 0) return r;
        const auto* bytes = static_cast<const uint8_t*>(data);
        out.assign(bytes, bytes + size);
        return 1;
    }
    static int Append(sd_bus_message* m, const std::vector<uint8_t>& value) {
        return sd_bus_message_append_array(m, 'y', value.data(), value.size());
    }
};

// A variant ("v") that is to hold a T. One holding another type is stepped over: Read gives 0 and
// leaves `out` as it was, and a map of such values (below) leaves that entry out.
template <typename T>
struct Variant {
    T value{};
};

template <typename T>
struct Codec<Variant<T>> {
    static const char* Signature() { return "v"; }
    static int Read(sd_bus_message* m, Variant<T>& out) {
        char type = 0;
        const char* contents = nullptr;
        int r = Expect(sd_bus_message_peek_type(m, &type, &contents));
        if (r < 0) return r;
        if (type != 'v') return -ENXIO;
        if (!contents || strcmp(contents, Codec<T>::Signature()) != 0) {
            r = sd_bus_message_skip(m, "v");
            return r < 0 ? r : 0;
        }
        T value{};
        r = Expect(sd_bus_message_enter_container(m, 'v', contents));
        if (r > 0) r = Codec<T>::Read(m, value);
        if (r > 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        out.value = std::move(value);
        return 1;
    }
    static int Append(sd_bus_message* m, const Variant<T>& in) {
        int r = sd_bus_message_open_container(m, 'v', Codec<T>::Signature());
        if (r >= 0) r = Codec<T>::Append(m, in.value);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }
};

// "a{KV}" with a basic key type. Of two entries with one key the later wins; an entry whose value
// reads as 0 (a Variant of another type) is left out. Nothing is written to `out` unless the whole
// map was read.
template <typename K, typename V>
struct Codec<std::map<K, V>> {
    static const char* Entry() {
        static const std::string entry = std::string(Codec<K>::Signature()) + Codec<V>::Signature();
        return entry.c_str();
    }
    static const char* Element() {
        static const std::string element = std::string("{") + Entry() + "}";
        return element.c_str();
    }
    static const char* Signature() {
        static const std::string signature = std::string("a") + Element();
        return signature.c_str();
    }
    static int Read(sd_bus_message* m, std::map<K, V>& out) {
        int r = Expect(sd_bus_message_enter_container(m, 'a', Element()));
        if (r < 0) return r;
        std::map<K, V> items;
        while ((r = sd_bus_message_enter_container(m, 'e', Entry())) > 0) {
            K key{};
            V value{};
            r = Codec<K>::Read(m, key);
            const int held = r < 0 ? r : Codec<V>::Read(m, value);
            if (held < 0) return held;
            r = sd_bus_message_exit_container(m);
            if (r < 0) return r;
            if (held > 0) items[key] = std::move(value);
        }
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        out = std::move(items);
        return 1;
    }
    static int Append(sd_bus_message* m, const std::map<K, V>& value) {
        int r = sd_bus_message_open_container(m, 'a', Element());
        for (auto it = value.begin(); r >= 0 && it != value.end(); ++it) {
            r = sd_bus_message_open_container(m, 'e', Entry());
            if (r >= 0) r = Codec<K>::Append(m, it->first);
            if (r >= 0) r = Codec<V>::Append(m, it->second);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r < 0) return r;
        return sd_bus_message_close_container(m);
    }
};

// "a{sv}" read as the parsers read it (sdbus_utils::ParseProperties, ParsePropertiesWithType):
// values outside the table are left out of the untyped map and keep their signature with an empty
// value in the typed one. Read only: what a listener takes from a signal such as PropertiesChanged.
template <>
struct Codec<sdbus_utils::PropertyMap> {
    static const char* Signature() { return "a{sv}"; }
    static int Read(sd_bus_message* m, sdbus_utils::PropertyMap& out);
};
template <>
struct Codec<sdbus_utils::TypedPropertyMap> {
    static const char* Signature() { return "a{sv}"; }
    static int Read(sd_bus_message* m, sdbus_utils::TypedPropertyMap& out);
};

// The signature of several values in a row.
template <typename... Ts>
const char* SignatureOf() {
    static const std::string signature = (std::string() + ... + Codec<Ts>::Signature());
    return signature.c_str();
}

// Appends the values in order; stops at the first failure.
template <typename... Ts>
int AppendAll([[maybe_unused]] sd_bus_message* m, const Ts&... values) {
    int r = 0;
    ((r = r < 0 ? r : Codec<Ts>::Append(m, values)), ...);
    return r;
}

// Reads the values in order; stops at the first failure. A value that is missing is -ENXIO.
template <typename... Ts>
int ReadAll([[maybe_unused]] sd_bus_message* m, Ts&... values) {
    int r = 1;
    ((r = r < 0 ? r : Codec<Ts>::Read(m, values)), ...);
    return r;
}

// The same; when a value cannot be read, `failed` is set to its place (left as it was otherwise).
template <typename... Ts>
int ReadEach([[maybe_unused]] sd_bus_message* m, [[maybe_unused]] size_t& failed, Ts&... values) {
    int r = 1;
    size_t at = 0;
    [[maybe_unused]] auto one = [&](auto& value) {
        if (r < 0) return;
        r = Codec<std::decay_t<decltype(value)>>::Read(m, value);
        if (r < 0)
            failed = at;
        else
            ++at;
    };
    (one(values), ...);
    return r;
}

// A fixed-size array travels as its elements in a row, not as an "a": a record's "(iiiiii)" of a
// code and five counts names the counts as one field. Read leaves the elements after a failure as
// they were; StructCodec writes none of them then.
template <typename T, size_t N>
struct Codec<T[N]> {
    static const char* Signature() {
        static const std::string signature = [] {
            std::string all;
            for (size_t i = 0; i < N; ++i) all += Codec<T>::Signature();
            return all;
        }();
        return signature.c_str();
    }
    static int Read(sd_bus_message* m, T (&out)[N]) {
        int r = 1;
        for (size_t i = 0; r >= 0 && i < N; ++i) r = Codec<T>::Read(m, out[i]);
        return r;
    }
    static int Append(sd_bus_message* m, const T (&in)[N]) {
        int r = 0;
        for (size_t i = 0; r >= 0 && i < N; ++i) r = Codec<T>::Append(m, in[i]);
        return r;
    }
};

namespace codec_detail {
template <typename Member>
struct FieldOf;
template <typename Record, typename T>
struct FieldOf<T Record::*> {
    using type = T;
};
}  // namespace codec_detail

// A record that travels as a struct of the fields named, in order: its codec is
//   template <> struct Codec<Overlay> : StructCodec<Overlay, &Overlay::number, &Overlay::text> {};
// ("(is)"). A field may be a fixed-size array (its elements in a row). Written only when the whole
// structure was read.
template <typename Record, auto... Fields>
struct StructCodec {
    static const char* Contents() {
        return SignatureOf<typename codec_detail::FieldOf<decltype(Fields)>::type...>();
    }
    static const char* Signature() {
        static const std::string signature = "(" + std::string(Contents()) + ")";
        return signature.c_str();
    }
    static int Read(sd_bus_message* m, Record& out) {
        Record read;
        int r = Expect(sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, Contents()));
        if (r >= 0) r = ReadAll(m, (read.*Fields)...);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        out = std::move(read);
        return 1;
    }
    static int Append(sd_bus_message* m, const Record& in) {
        int r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, Contents());
        if (r >= 0) r = AppendAll(m, (in.*Fields)...);
        if (r < 0) return r;
        return sd_bus_message_close_container(m);
    }
};

}  // namespace Korrin
