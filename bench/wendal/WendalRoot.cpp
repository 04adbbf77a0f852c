// What wendal reads at start-up on the unit, in the benchmark's board tree: an identity with a
// valid serial, the service-key file and a drive with a key file that is not the unit's, so the
// first key check reads it in full and every key kind is looked at.
#include <sys/stat.h>

#include <string>

#include "ServiceKeyConfig.h"
#include "testing/TempDir.h"

void PrepareSubjectRoot(const std::string& root) {
    testbench::WriteFile(root + "/etc/velmora/identity",
                         "serial_number=161-000001\nmodel=TESK\ncpu_frequency=800\nsom_model=SOM\n");
    const std::string keyFile = root + ServiceKeyConfig::kPath;
    testbench::WriteFile(keyFile,
                         "master_key=0123456789abcdef0123456789abcdef\nunit_key_label=Bench6\n"
                         "unit_key_separator=:Bench8:\n");
    chmod(keyFile.c_str(), 0600);
    testbench::WriteFile(root + "/var/run/media/root/usb0/key.txt", std::string(64, '0') + "\n");
}
