#include "fuzz/fuzz_support.h"

#include "installer/files/install_folder.h"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace velmora::fuzz {

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> seen;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            seen[relative] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            seen[relative] = "folder";
        else {
            std::ifstream in(it->path(), std::ios::binary);
            seen[relative] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return seen;
}

// Whether this kernel confines a lookup itself; asked once, as the install folder does.
bool kernel_confines()
{
    static const bool confines = [] {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
        if (fd < 0)
            return false;
        ::close(static_cast<int>(fd));
        return true;
    }();
    return confines;
}

}  // namespace

void for_each_resolution(const std::function<void()>& body)
{
    InstallFolder::force_component_walk(true);
    body();
    if (kernel_confines()) {
        InstallFolder::force_component_walk(false);
        body();
    }
}

Scratch::Scratch()
{
    std::string pattern = (fs::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    root_ = pattern;
    fs::path beside = root_;
    for (int level = 0; level < climb_depth; ++level)
        beside /= "up";
    install_ = beside / "install";
    install_relative_ = fs::relative(install_, root_).string();
    fs::create_directories(install_);
    fs::create_directories(beside / "sentinel" / "folder");
    std::ofstream(beside / "sentinel" / "file") << "sentinel";
    fs::create_symlink("file", beside / "sentinel" / "link");
    std::ofstream(root_ / "outside-file") << "outside";
    sentinel_before_ = outside_install(snapshot(root_));
}

Scratch::~Scratch()
{
    std::error_code ignored;
    // Whatever the archive made, the owner may remove it.
    for (auto it = fs::recursive_directory_iterator(install_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (!it->is_symlink() && it->is_directory())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
}

fs::path Scratch::write(const std::string& name, const std::uint8_t* data, std::size_t size) const
{
    const fs::path path = install_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

void Scratch::check_sentinel() const
{
    if (outside_install(snapshot(root_)) != sentinel_before_) {
        std::fprintf(stderr, "something outside the install folder changed\n");
        std::abort();
    }
}

std::map<std::string, std::string> Scratch::outside_install(std::map<std::string, std::string> seen) const
{
    for (auto it = seen.begin(); it != seen.end();) {
        const std::string& name = it->first;
        const bool inside = name.rfind(install_relative_, 0) == 0
                            && (name.size() == install_relative_.size() || name[install_relative_.size()] == '/');
        it = inside ? seen.erase(it) : std::next(it);
    }
    return seen;
}

}  // namespace velmora::fuzz
