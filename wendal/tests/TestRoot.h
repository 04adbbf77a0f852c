#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <stdexcept>
#include <string>

#include "ServiceKeyConfig.h"
#include "base/CommandRunner.h"
#include "merrow/Merrow.h"
#include "testing/TempDir.h"

// The unit's tree of one test: VELMORA_ROOT points at it in this process (so the identity
// library and the daemon's code read it) while the object lives.
namespace wendaltest {

constexpr const char* kMasterKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kLabel = "Lab3l6";
constexpr const char* kSeparator = ":Sep_8b:";

// SHA-256 by coreutils, independent of the daemon's, in lower-case hexadecimal.
inline std::string Sha256sum(const std::string& text) {
    testbench::TempDir dir;
    testbench::WriteFile(dir / "text", text);
    base::RunOptions capture;
    capture.out = base::Output::Capture;
    return base::RunCommand({"sha256sum", dir / "text"}, capture).out.substr(0, 64);
}

// What a key.txt of the unit with this model and serial begins with, under the test's labels.
inline std::string UnitKeyOf(const std::string& model, const std::string& serial) {
    return Sha256sum(kLabel + model + kSeparator + serial);
}

class TestRoot {
public:
    TestRoot() {
        const char* old = getenv("VELMORA_ROOT");
        if (old) old_ = old, hadOld_ = true;
        setenv("VELMORA_ROOT", dir_.Path().c_str(), 1);
    }
    ~TestRoot() {
        if (hadOld_)
            setenv("VELMORA_ROOT", old_.c_str(), 1);
        else
            unsetenv("VELMORA_ROOT");
    }
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& Path() const { return dir_.Path(); }
    std::string operator/(const std::string& unitPath) const { return dir_.Path() + "/" + unitPath; }

    void Identity(const std::string& serial, const std::string& model) const {
        testbench::MakeDirs(*this / "etc/velmora");
        const bool written = Merrow::WriteIdentity({{"serial_number", serial},
                                                    {"model", model},
                                                    {"cpu_frequency", "800"},
                                                    {"som_model", "SOM-A7"},
                                                    {"hardware_revision", "R3"}});
        if (!written) throw std::runtime_error("cannot write the identity under " + Path());
    }
    // Where wendal reads the service-key file, below the root (the configured sysconfdir).
    static std::string KeyConfigPath() { return ServiceKeyConfig::kPath + 1; }
    static std::string KeyConfigFolder() {
        const std::string path = KeyConfigPath();
        return path.substr(0, path.rfind('/'));
    }
    // The service-key file as dist/ installs it, with the test's values.
    void KeyConfig(const std::string& text = std::string("master_key=") + kMasterKey + "\nunit_key_label=" +
                                             kLabel + "\nunit_key_separator=" + kSeparator + "\n") const {
        const std::string path = *this / KeyConfigPath();
        testbench::WriteFile(path, text);
        chmod(path.c_str(), 0600);
    }
    // A file on a drive mounted under /var/run/media/root/<drive>/.
    std::string DriveFile(const std::string& drive, const std::string& name,
                          const std::string& content) const {
        const std::string path = *this / ("var/run/media/root/" + drive + "/" + name);
        testbench::WriteFile(path, content);
        return path;
    }

private:
    testbench::TempDir dir_{"wendal-root"};
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace wendaltest
