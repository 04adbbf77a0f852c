/*
 * Round-trips one read-write property per D-Bus wire type between the korrin property helpers and
 * a server that stores raw message contents. A LoopThread runs ValueServer on its own event loop.
 * Each typed case first writes its value with sd-bus varargs and reads it back through
 * GetProperty. Where settable, it writes a second value with SetProperty, then reads again through
 * GetAllProperties and through ParseProperties on a raw GetAll reply. A second suite aims the
 * helpers at a missing service, object or property, and expects error text and untouched outputs.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "BusTestSupport.h"
#include "base/Handles.h"
#include "korrin/DbusServer.h"
#include "korrin/PrescribedParsers.h"
#include "korrin/SdbusUtils.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

const char* const kName = "com.velmora.test.Values";
const char* const kPath = "/com/velmora/test/Values";
const char* const kInterface = "com.velmora.test.Values";

// Serves one read-write property "Value" of a given signature. It stores whatever was written
// as raw message contents, so what the client reads back is exactly what went over the wire,
// independent of the layer's own conversions.
class ValueServer : public Korrin::DbusServer {
public:
    ValueServer(const char* signature, sd_event* loop)
        : DbusServer(kName, kPath, kInterface, false, false, loop) {
        // The signature passed in is the one advertised for "Value", so every client sees the
        // case's wire type.
        AddVtableProperty("Value", signature, Get, Set, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE);
    }
    std::string StoredSignature() const {
        // Gives "" before any write; otherwise the signature of the stored body, for example "ai"
        // after an int32 array was written.
        return stored_ ? sd_bus_message_get_signature(stored_.get(), 1) : "";
    }

private:
    // The double cast fits a userdata that holds a DbusServer*; the second cast then adjusts it to
    // the derived object.
    static ValueServer* Self(void* userdata) {
        return static_cast<ValueServer*>(static_cast<Korrin::DbusServer*>(userdata));
    }
    static int Get(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                   sd_bus_error* error) {
        ValueServer* self = Self(userdata);
        // Reading before any write fails with a D-Bus error instead of an empty reply.
        if (!self->stored_) return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "no value yet");
        // Each copy moves the stored message's read position to its end, so it must be rewound or
        // a second read would copy nothing.
        int r = sd_bus_message_rewind(self->stored_.get(), 1);
        return r < 0 ? r : sd_bus_message_copy(reply, self->stored_.get(), 1);
    }
    static int Set(sd_bus* bus, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                   sd_bus_error*) {
        ValueServer* self = Self(userdata);
        base::Message copy;
        // The stored copy lives in a fresh signal message used only as storage. Copying with all
        // set to 0 takes the single value the incoming message is positioned at, and sealing makes
        // the copy readable by Get.
        int r = sd_bus_message_new_signal(bus, copy.out(), "/store", "com.velmora.test.Store", "Value");
        if (r >= 0) r = sd_bus_message_copy(copy.get(), value, 0);
        if (r >= 0) r = sd_bus_message_seal(copy.get(), 1, 0);
        // On any failure stored_ keeps its earlier value; only a complete copy replaces it.
        if (r < 0) return r;
        self->stored_ = std::move(copy);
        return 0;
    }

    base::Message stored_;
};

// Writes the property with sd-bus's own varargs, bypassing the layer.
template <typename... Args>
int RawSet(const char* signature, Args... args) {
    // Each call opens its own user-bus connection. The error text is dropped, so callers see only
    // the sd-bus result. The varargs must match the signature exactly, with arrays passing their
    // element count first.
    base::Bus bus = korrin_test::OpenUserBus();
    base::Error error;
    int r = sd_bus_call_method(bus.get(), kName, kPath, "org.freedesktop.DBus.Properties", "Set", error.get(),
                               nullptr, "ssv", kInterface, "Value", signature, args...);
    return r;
}

// One row per wire type: its signature, a value written around the layer, a second value written
// through SetProperty (object paths and signatures have no C++ type of their own to write with).
struct BoolCase {
    using Type = bool;
    static constexpr const char* kSignature = "b";
    static constexpr bool kSettable = true;
    static Type First() { return true; }
    static Type Second() { return false; }
    // "b" takes an int from the varargs, so true is written as 1.
    static int Write() { return RawSet(kSignature, 1); }
};
struct ByteCase {
    using Type = uint8_t;
    static constexpr const char* kSignature = "y";
    static constexpr bool kSettable = true;
    // 200 lies above the int8_t range, so it checks that the byte is read back unsigned.
    static Type First() { return 200; }
    static Type Second() { return 7; }
    static int Write() { return RawSet(kSignature, 200); }
};
struct Int16Case {
    using Type = int16_t;
    static constexpr const char* kSignature = "n";
    static constexpr bool kSettable = true;
    static Type First() { return -12345; }
    static Type Second() { return 32767; }
    static int Write() { return RawSet(kSignature, -12345); }
};
struct Uint16Case {
    using Type = uint16_t;
    static constexpr const char* kSignature = "q";
    static constexpr bool kSettable = true;
    static Type First() { return 54321; }
    static Type Second() { return 1; }
    static int Write() { return RawSet(kSignature, 54321); }
};
struct Int32Case {
    using Type = int32_t;
    static constexpr const char* kSignature = "i";
    static constexpr bool kSettable = true;
    static Type First() { return std::numeric_limits<int32_t>::min(); }
    static Type Second() { return 42; }
    static int Write() { return RawSet(kSignature, std::numeric_limits<int32_t>::min()); }
};
struct Uint32Case {
    using Type = uint32_t;
    static constexpr const char* kSignature = "u";
    static constexpr bool kSettable = true;
    // 4000000000 exceeds INT32_MAX, so a read through a signed 32-bit path would not return it.
    static Type First() { return 4000000000u; }
    static Type Second() { return 0; }
    static int Write() { return RawSet(kSignature, uint32_t{4000000000u}); }
};
struct Int64Case {
    using Type = int64_t;
    static constexpr const char* kSignature = "x";
    static constexpr bool kSettable = true;
    // -(1 << 40) is -1099511627776, a value that needs more than 32 bits.
    static Type First() { return -(int64_t{1} << 40); }
    static Type Second() { return std::numeric_limits<int64_t>::max(); }
    static int Write() { return RawSet(kSignature, -(int64_t{1} << 40)); }
};
struct Uint64Case {
    using Type = uint64_t;
    static constexpr const char* kSignature = "t";
    static constexpr bool kSettable = true;
    // The top bit plus 5 gives 9223372036854775813, above INT64_MAX.
    static Type First() { return (uint64_t{1} << 63) | 5; }
    static Type Second() { return 3; }
    static int Write() { return RawSet(kSignature, (uint64_t{1} << 63) | 5); }
};
struct DoubleCase {
    using Type = double;
    static constexpr const char* kSignature = "d";
    static constexpr bool kSettable = true;
    static Type First() { return -2.5; }
    static Type Second() { return 1e300; }
    static int Write() { return RawSet(kSignature, -2.5); }
};
struct StringCase {
    using Type = std::string;
    static constexpr const char* kSignature = "s";
    static constexpr bool kSettable = true;
    // The non-ASCII UTF-8 text checks that the bytes pass unchanged, and the empty Second checks a
    // zero-length string.
    static Type First() { return "Grüße, reel 3"; }
    static Type Second() { return ""; }
    static int Write() { return RawSet(kSignature, "Grüße, reel 3"); }
};
struct ObjectPathCase {
    using Type = std::string;
    static constexpr const char* kSignature = "o";
    // With kSettable false, Second returns First, so the value expected after the skipped write is
    // still the first one.
    static constexpr bool kSettable = false;
    static Type First() { return "/com/velmora/test/reel_1"; }
    static Type Second() { return First(); }
    static int Write() { return RawSet(kSignature, "/com/velmora/test/reel_1"); }
};
struct SignatureCase {
    using Type = std::string;
    static constexpr const char* kSignature = "g";
    static constexpr bool kSettable = false;
    static Type First() { return "a{sv}"; }
    static Type Second() { return First(); }
    static int Write() { return RawSet(kSignature, "a{sv}"); }
};
struct BoolArrayCase {
    using Type = std::vector<bool>;
    static constexpr const char* kSignature = "ab";
    static constexpr bool kSettable = true;
    static Type First() { return {true, false, true}; }
    static Type Second() { return {false}; }
    // The count comes first, then three elements: true, false, true.
    static int Write() { return RawSet(kSignature, 3, 1, 0, 1); }
};
struct Int32ArrayCase {
    using Type = std::vector<int32_t>;
    static constexpr const char* kSignature = "ai";
    static constexpr bool kSettable = true;
    static Type First() { return {-1, 0, std::numeric_limits<int32_t>::max()}; }
    // An empty Second checks that an empty array round-trips.
    static Type Second() { return {}; }
    static int Write() { return RawSet(kSignature, 3, -1, 0, std::numeric_limits<int32_t>::max()); }
};
struct Uint32ArrayCase {
    using Type = std::vector<uint32_t>;
    static constexpr const char* kSignature = "au";
    static constexpr bool kSettable = true;
    static Type First() { return {0, 4294967295u, 7}; }
    static Type Second() { return {65535, 65535}; }
    static int Write() { return RawSet(kSignature, 3, 0u, 4294967295u, 7u); }
};
struct StringArrayCase {
    using Type = std::vector<std::string>;
    static constexpr const char* kSignature = "as";
    static constexpr bool kSettable = true;
    static Type First() { return {"right", "", "left"}; }
    static Type Second() { return {}; }
    static int Write() { return RawSet(kSignature, 3, "right", "", "left"); }
};

template <typename Case>
class KorrinPropertyRoundTrip : public ::testing::Test {
protected:
    // The server is created inside the loop thread's start callback, so it is built on the thread
    // that runs its loop. The assertion relies on that callback having run, and set started,
    // before the LoopThread constructor returns.
    void SetUp() override {
        int started = -1;
        peer_ = std::make_unique<korrin_test::LoopThread>([this, &started](sd_event* loop) {
            server_ = std::make_unique<ValueServer>(Case::kSignature, loop);
            started = server_->Start();
        });
        ASSERT_EQ(started, 0);
    }
    void TearDown() override {
        // The loop is stopped before the server is destroyed, so no Get or Set can run on a freed
        // server.
        peer_->Stop();
        server_.reset();
    }

    // The stored message is read on the loop thread through Run, since Get and Set change it on
    // that thread.
    std::string StoredSignature() {
        std::string signature;
        peer_->Run([&] { signature = server_->StoredSignature(); });
        return signature;
    }

    testbench::PrivateBuses buses_;
    std::unique_ptr<ValueServer> server_;
    std::unique_ptr<korrin_test::LoopThread> peer_;
};

using WireTypes =
    ::testing::Types<BoolCase, ByteCase, Int16Case, Uint16Case, Int32Case, Uint32Case, Int64Case, Uint64Case,
                     DoubleCase, StringCase, ObjectPathCase, SignatureCase, BoolArrayCase, Int32ArrayCase,
                     Uint32ArrayCase, StringArrayCase>;
// The test below runs once for each of the 16 cases.
TYPED_TEST_SUITE(KorrinPropertyRoundTrip, WireTypes);

TYPED_TEST(KorrinPropertyRoundTrip, ReadsWritesAndParsesTheWireType) {
    using Case = TypeParam;
    using T = typename Case::Type;
    std::string error;

    ASSERT_GE(Case::Write(), 0);
    T read{};
    // Here the bus argument is null, while the read after the write passes an explicitly opened
    // bus, so both forms are exercised.
    ASSERT_EQ(sdbus_utils::GetProperty(nullptr, kName, kPath, kInterface, "Value", read, error), 0) << error;
    EXPECT_EQ(read, Case::First());

    // A C++ type of another wire type is refused and its variable left alone.
    using Other = std::conditional_t<std::is_same<T, int16_t>::value, uint16_t, int16_t>;
    Other wrong = 99;
    EXPECT_LT(sdbus_utils::GetProperty(nullptr, kName, kPath, kInterface, "Value", wrong, error), 0);
    EXPECT_EQ(wrong, 99);
    EXPECT_FALSE(error.empty());

    if (Case::kSettable) {
        ASSERT_EQ(sdbus_utils::SetProperty(nullptr, kName, kPath, kInterface, "Value", Case::Second(), error),
                  0)
            << error;
        // The stored signature shows that SetProperty sent exactly the case's wire type, for
        // instance "ab" rather than some other array type.
        EXPECT_EQ(this->StoredSignature(), Case::kSignature);
        base::Bus bus = korrin_test::OpenUserBus();
        ASSERT_EQ(sdbus_utils::GetProperty(bus.get(), kName, kPath, kInterface, "Value", read, error), 0)
            << error;
        EXPECT_EQ(read, Case::Second());
    }
    const T expected = Case::kSettable ? Case::Second() : Case::First();

    sdbus_utils::TypedPropertyMap typed;
    ASSERT_EQ(sdbus_utils::GetAllProperties(nullptr, kName, kPath, kInterface, typed), 0);
    ASSERT_EQ(typed.count("Value"), 1u);
    EXPECT_EQ(typed["Value"].first, Case::kSignature);
    // The cast gives null unless the typed entry holds exactly T, for example uint8_t for "y".
    const T* typedValue = std::any_cast<T>(&typed["Value"].second);
    ASSERT_NE(typedValue, nullptr);
    EXPECT_EQ(*typedValue, expected);

    base::Bus bus = korrin_test::OpenUserBus();
    base::Message reply;
    // ParseProperties is checked here on a real GetAll reply rather than on a hand-built body.
    ASSERT_GE(sd_bus_call_method(bus.get(), kName, kPath, "org.freedesktop.DBus.Properties", "GetAll",
                                 nullptr, reply.out(), "s", kInterface),
              0);
    sdbus_utils::PropertyMap untyped;
    EXPECT_EQ(sdbus_utils::ParseProperties(reply.get(), untyped), 0);
    const T* untypedValue = untyped.count("Value") ? std::any_cast<T>(&untyped["Value"]) : nullptr;
    ASSERT_NE(untypedValue, nullptr);
    EXPECT_EQ(*untypedValue, expected);
}

// Each row breaks exactly one of destination, path and property.
struct FailureCase {
    const char* label;
    const char* destination;
    const char* path;
    const char* property;
};

class KorrinPropertyFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override {
        int started = -1;
        peer_ = std::make_unique<korrin_test::LoopThread>([this, &started](sd_event* loop) {
            server_ = std::make_unique<ValueServer>("i", loop);
            started = server_->Start();
        });
        ASSERT_EQ(started, 0);
    }
    void TearDown() override {
        peer_->Stop();
        server_.reset();
    }

    testbench::PrivateBuses buses_;
    std::unique_ptr<ValueServer> server_;
    std::unique_ptr<korrin_test::LoopThread> peer_;
};

// A failed read or write reports the D-Bus error text and leaves the caller's variables alone.
TEST_P(KorrinPropertyFailure, ReportsTheErrorAndLeavesTheValue) {
    const FailureCase& c = GetParam();
    std::string error;
    // 17 is a marker: the failed read must leave it in place.
    int32_t value = 17;
    EXPECT_LT(sdbus_utils::GetProperty(nullptr, c.destination, c.path, kInterface, c.property, value, error),
              0);
    EXPECT_EQ(value, 17);
    EXPECT_FALSE(error.empty());

    error.clear();
    EXPECT_LT(sdbus_utils::SetProperty(nullptr, c.destination, c.path, kInterface, c.property, value, error),
              0);
    EXPECT_FALSE(error.empty());

    // Asking for an unknown interface must fail in every row, and the pre-filled "Kept" entry must
    // remain the only entry.
    sdbus_utils::TypedPropertyMap properties{{"Kept", {"i", std::any(int32_t{1})}}};
    EXPECT_LT(
        sdbus_utils::GetAllProperties(nullptr, c.destination, c.path, "com.velmora.test.Nothing", properties),
        0);
    EXPECT_EQ(properties.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KorrinPropertyFailure,
    ::testing::Values(FailureCase{"missing_service", "com.velmora.test.Absent", kPath, "Value"},
                      FailureCase{"missing_object", kName, "/com/velmora/test/None", "Value"},
                      FailureCase{"missing_property", kName, kPath, "Other"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

}  // namespace
