/*
 * Lists the symbols of the built probe program with `nm -C`. It then checks that one power member
 * of VuzazeDaemonDbusHandler is present and that none of the listed camera or reel members are.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Symbols(const std::string& program) {
    std::string text;
    FILE* pipe = popen(("nm -C " + program).c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

TEST(VuzazeLinkTest, AProgramThatUsesNoCameraOrReelMemberCarriesNone) {
    const std::string symbols = Symbols(VUZAZE_CORE_PROBE);
    // Requiring one member to be present first stops an empty symbol text, which a failed popen
    // yields, from passing every absence check below.
    ASSERT_NE(symbols.find("Vuzazed::VuzazeDaemonDbusHandler::GetAllPowerProperties"), std::string::npos);
    for (const char* member :
         {"GetCameraSonde", "GetCameraLedBrightness", "SetCameraAtex", "GetReelConnected",
          "GetAllReelProperties", "GetReelDistanceAbsolute", "SetAnalogReelDisplay"})
        EXPECT_EQ(symbols.find(std::string("VuzazeDaemonDbusHandler::") + member), std::string::npos)
            << member;
}

}  // namespace
