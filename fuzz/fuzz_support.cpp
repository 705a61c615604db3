#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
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

}  // namespace

Scratch::Scratch()
{
    std::string pattern = (fs::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    root_ = pattern;
    install_ = root_ / "install";
    fs::create_directories(install_);
    fs::create_directories(root_ / "sentinel" / "folder");
    std::ofstream(root_ / "sentinel" / "file") << "sentinel";
    fs::create_symlink("file", root_ / "sentinel" / "link");
    std::ofstream(root_ / "outside-file") << "outside";
    sentinel_before_ = snapshot(root_);
    for (auto it = sentinel_before_.begin(); it != sentinel_before_.end();)
        it = it->first.rfind("install", 0) == 0 ? sentinel_before_.erase(it) : std::next(it);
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
    auto after = snapshot(root_);
    for (auto it = after.begin(); it != after.end();)
        it = it->first.rfind("install", 0) == 0 ? after.erase(it) : std::next(it);
    if (after != sentinel_before_) {
        std::fprintf(stderr, "something outside the install folder changed\n");
        std::abort();
    }
}

}  // namespace velmora::fuzz
