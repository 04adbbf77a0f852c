// The one reader of introspection XML that the contract tests compare with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/Introspection.h"

namespace {

// As sd-bus writes it, with the forms it may also take: a self-closed method, an argument with a
// name before its direction, annotations on a member and on the interface, another node.
constexpr const char* kXml =
    R"xml(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
 <interface name="org.freedesktop.DBus.Peer">
  <method name="Ping"/>
 </interface>
 <interface name="com.velmora.common.Vuzaze1.cooling">
  <annotation name="org.freedesktop.DBus.Deprecated" value="true"/>
  <property name="FanSpeed" type="y" access="read">
   <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
  </property>
  <method name="Boost">
   <arg type="u" name="seconds" direction="in"/>
   <arg type="b" direction="out"/>
   <arg type="s" direction="in"/>
  </method>
  <signal name="Overheated">
   <arg type="i"/>
   <arg type="(bs)"/>
  </signal>
 </interface>
 <node name="reel"/>
</node>
)xml";

std::vector<std::string> Names(const testbench::IntrospectedInterface& interface) {
    std::vector<std::string> names;
    for (const auto& m : interface.members) names.push_back(m.kind + " " + m.name);
    return names;
}

TEST(ReadIntrospection, ReadsEachInterfaceWithItsMembersInOrder) {
    const testbench::Introspection seen = testbench::ReadIntrospection(kXml);
    EXPECT_EQ(seen.xml, kXml);
    EXPECT_EQ(seen.error, "");
    ASSERT_EQ(seen.interfaces.size(), 2u);
    EXPECT_EQ(seen.Find("com.velmora.common.Vuzaze1.reel"), nullptr);

    const testbench::IntrospectedInterface* peer = seen.Find("org.freedesktop.DBus.Peer");
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(Names(*peer), (std::vector<std::string>{"method Ping"}));
    EXPECT_TRUE(peer->members[0].arguments.empty());

    const testbench::IntrospectedInterface* cooling = seen.Find("com.velmora.common.Vuzaze1.cooling");
    ASSERT_NE(cooling, nullptr);
    ASSERT_EQ(Names(*cooling),
              (std::vector<std::string>{"property FanSpeed", "method Boost", "signal Overheated"}));
    const testbench::IntrospectedMember& speed = cooling->members[0];
    EXPECT_EQ(speed.type, "y");
    EXPECT_EQ(speed.access, "read");
    EXPECT_EQ(speed.Annotation("org.freedesktop.DBus.Property.EmitsChangedSignal"), "false");
    // The interface's own annotation belongs to no member.
    EXPECT_EQ(speed.Annotation("org.freedesktop.DBus.Deprecated"), "");
    const testbench::IntrospectedMember& boost = cooling->members[1];
    EXPECT_EQ(boost.Types("in"), "us");
    EXPECT_EQ(boost.Types("out"), "b");
    EXPECT_TRUE(boost.annotations.empty());
    const testbench::IntrospectedMember& overheated = cooling->members[2];
    EXPECT_EQ(overheated.Types(""), "i(bs)");
}

}  // namespace
