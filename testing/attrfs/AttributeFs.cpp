// velmora-attrfs: the board driver's attribute folder as a FUSE filesystem, for the bench.
//
//   velmora-attrfs <state-folder> <mountpoint>
//
// A sysfs attribute is not a file: a read shows what the driver reports, a write is a command to
// the driver and does not change what the next read shows. Here every regular file in
// <state-folder>/shown is one attribute; a read shows that file's text as it was when the
// attribute was opened; every write() call is appended to <state-folder>/writes.log as
// "<attribute>\t<length>\n<bytes>\n" and is otherwise dropped. While <state-folder>/fail/<attribute>
// exists, writes to that attribute fail with EIO. Attributes cannot be created, removed or
// renamed through the mount. Runs in the foreground, single-threaded, until it is unmounted or
// gets SIGTERM (also sent when its parent dies).
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string g_state;

// "/count" -> "count"; "" for the root and for anything that is not one plain name.
std::string AttributeName(const char* path) {
    std::string p(path);
    if (p.size() < 2 || p[0] != '/' || p.find('/', 1) != std::string::npos) return {};
    return p.substr(1);
}

std::string ShownPath(const std::string& name) {
    return g_state + "/shown/" + name;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Handle {
    std::string name;
    std::string text;
};

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtime = st->st_atime = st->st_ctime = time(nullptr);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    std::string name = AttributeName(path);
    if (name.empty() || !Exists(ShownPath(name))) return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = 4096;  // what sysfs reports for every attribute
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g_state + "/shown", ec))
        if (entry.is_regular_file())
            fill(buffer, entry.path().filename().c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    std::string name = AttributeName(path);
    if (name.empty() || !Exists(ShownPath(name))) return -ENOENT;
    std::ifstream in(ShownPath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    fi->fh = reinterpret_cast<uint64_t>(new Handle{name, text.str()});
    fi->direct_io = 1;
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    const auto* h = reinterpret_cast<Handle*>(fi->fh);
    if (offset < 0 || static_cast<size_t>(offset) >= h->text.size()) return 0;
    size_t n = std::min(size, h->text.size() - static_cast<size_t>(offset));
    memcpy(buffer, h->text.data() + offset, n);
    return static_cast<int>(n);
}

int Write(const char*, const char* data, size_t size, off_t, fuse_file_info* fi) {
    const auto* h = reinterpret_cast<Handle*>(fi->fh);
    if (Exists(g_state + "/fail/" + h->name)) return -EIO;
    std::string entry = h->name + "\t" + std::to_string(size) + "\n" + std::string(data, size) + "\n";
    int fd = open((g_state + "/writes.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -EIO;
    ssize_t n = write(fd, entry.data(), entry.size());
    close(fd);
    return n == static_cast<ssize_t>(entry.size()) ? static_cast<int>(size) : -EIO;
}

int Release(const char*, fuse_file_info* fi) {
    delete reinterpret_cast<Handle*>(fi->fh);
    return 0;
}

// fopen(..., "w") truncates first; an attribute keeps what it shows.
int Truncate(const char* path, off_t, fuse_file_info*) {
    std::string name = AttributeName(path);
    return !name.empty() && Exists(ShownPath(name)) ? 0 : -ENOENT;
}

// A device node (/dev/arm-program) is synced after every packet; there is nothing to put on a disk.
int Sync(const char*, int, fuse_file_info*) {
    return 0;
}

int Refuse(const char*, mode_t, fuse_file_info*) {
    return -EACCES;
}
int RefusePath(const char*) {
    return -EPERM;
}
int RefuseRename(const char*, const char*, unsigned int) {
    return -EPERM;
}
int RefuseNode(const char*, mode_t, dev_t) {
    return -EACCES;
}
int AcceptMode(const char*, mode_t, fuse_file_info*) {
    return 0;
}
int AcceptTimes(const char*, const timespec*, fuse_file_info*) {
    return 0;
}

void* Init(fuse_conn_info*, fuse_config* config) {
    // Every lookup and read goes to us: a test changes attributes while the daemon runs.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    config->kernel_cache = 0;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <state-folder> <mountpoint>\n", argv[0]);
        return 2;
    }
    // Never outlive the bench that mounted us: a leftover mount would keep the test tree busy.
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 1;

    g_state = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(g_state + "/shown", ec);
    std::filesystem::create_directories(g_state + "/fail", ec);

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.release = Release;
    ops.truncate = Truncate;
    ops.fsync = Sync;
    ops.create = Refuse;
    ops.mknod = RefuseNode;
    ops.mkdir = [](const char*, mode_t) { return -EACCES; };
    ops.unlink = RefusePath;
    ops.rmdir = RefusePath;
    ops.rename = RefuseRename;
    ops.chmod = AcceptMode;
    ops.utimens = AcceptTimes;

    std::vector<std::string> args = {argv[0], argv[2], "-f",
                                     "-s",    "-o",    "fsname=velmora-attrfs,subtype=attrfs"};
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    return fuse_main(static_cast<int>(pointers.size()), pointers.data(), &ops, nullptr);
}
