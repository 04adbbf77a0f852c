#pragma once

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "base/Handles.h"
#include "testing/PrivateBus.h"
#include "testing/WireValue.h"

namespace testbench {

// A message of the test's own on private buses (m_), which the test appends to and then seals and
// rewinds, so that it reads as one received.
class ReadableMessage : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = OpenBusAt(buses_.UserAddress());
        ASSERT_GE(sd_bus_message_new_method_call(bus_.get(), m_.out(), "com.velmora.test", "/test",
                                                 "com.velmora.test", "M"),
                  0);
    }
    void Seal() {
        ASSERT_GE(sd_bus_message_seal(m_.get(), 1, 0), 0);
        ASSERT_GE(sd_bus_message_rewind(m_.get(), 1), 0);
    }

    PrivateBuses buses_;
    base::Bus bus_;
    base::Message m_;  // after its connection, so it goes first
};

}  // namespace testbench
