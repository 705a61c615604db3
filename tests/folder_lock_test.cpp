// One installer at a time per install folder: a second holder is refused while the first
// lives, whether it ends by going or by being killed, and a link never carries the lock elsewhere.
#include "installer/files/folder_lock.h"
#include "installer/files/install_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <tuple>

namespace velmora {
namespace {

namespace fs = std::filesystem;

enum class Resolution { kernel, component_walk };

class FolderLockTest : public ::testing::Test {
protected:
    FolderLockTest() : install(root / "velmora") { fs::create_directories(install); }

    test::TempDir root;
    fs::path install;
};

TEST_F(FolderLockTest, ASecondHolderIsRefusedUntilTheFirstGoes)
{
    const InstallFolder folder(install);
    {
        const FolderLock first(folder);
        ASSERT_TRUE(first.held()) << first.error();
        const FolderLock second(folder);
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.held_elsewhere()) << second.error();
        EXPECT_TRUE(first.held());
    }
    const FolderLock after(folder);
    EXPECT_TRUE(after.held()) << after.error();
    EXPECT_TRUE(fs::is_regular_file(install / FolderLock::private_folder / FolderLock::file_name));
}

TEST_F(FolderLockTest, AKilledHolderKeepsNoOneOut)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Holds the lock until it is killed, as an installer ended from the task manager.
        ::close(ready[0]);
        const InstallFolder folder(install);
        const FolderLock lock(folder);
        const char answer = lock.held() ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    const bool told = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    const InstallFolder folder(install);
    {
        const FolderLock while_it_lives(folder);
        EXPECT_TRUE(while_it_lives.held_elsewhere()) << while_it_lives.error();
    }
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(told && answer == 'y');
    const FolderLock after(folder);
    EXPECT_TRUE(after.held()) << after.error();
}

// Something that stands where the private folder or the lock file belongs, and what taking
// the lock must not make or change because of it.
struct PlacedCase {
    friend void PrintTo(const PlacedCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::function<void(const fs::path& install, const fs::path& outside)> place;
    std::function<bool(const fs::path& install, const fs::path& outside)> untouched;
};

class FolderLockRefusal : public FolderLockTest,
                          public ::testing::WithParamInterface<std::tuple<PlacedCase, Resolution>> {
protected:
    FolderLockRefusal() : outside(root / "outside")
    {
        InstallFolder::force_component_walk(std::get<1>(GetParam()) == Resolution::component_walk);
        fs::create_directories(outside);
    }
    ~FolderLockRefusal() override { InstallFolder::force_component_walk(false); }

    fs::path outside;
};

TEST_P(FolderLockRefusal, IsNeitherHeldNorFollowed)
{
    const PlacedCase& c = std::get<0>(GetParam());
    c.place(install, outside);
    const InstallFolder folder(install);
    const FolderLock lock(folder);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.held_elsewhere());
    EXPECT_FALSE(lock.error().empty());
    EXPECT_TRUE(c.untouched(install, outside)) << lock.error();
}

const fs::path own = FolderLock::private_folder;
const std::string lock_name = FolderLock::file_name;

INSTANTIATE_TEST_SUITE_P(
    Places, FolderLockRefusal,
    ::testing::Combine(
        ::testing::Values(
            PlacedCase{"private_folder_links_inside",
                       [](const fs::path& install, const fs::path&) {
                           fs::create_directories(install / "saves");
                           fs::create_directory_symlink("saves", install / own);
                       },
                       [](const fs::path& install, const fs::path&) {
                           return fs::is_empty(install / "saves");
                       }},
            PlacedCase{"private_folder_links_outside",
                       [](const fs::path& install, const fs::path& outside) {
                           fs::create_directory_symlink(outside, install / own);
                       },
                       [](const fs::path&, const fs::path& outside) { return fs::is_empty(outside); }},
            PlacedCase{"lock_file_links_to_a_file",
                       [](const fs::path& install, const fs::path& outside) {
                           fs::create_directories(install / own);
                           test::write_file(outside / "victim", "precious");
                           fs::create_symlink(outside / "victim", install / own / lock_name);
                       },
                       [](const fs::path&, const fs::path& outside) {
                           return test::read_file(outside / "victim") == "precious";
                       }},
            PlacedCase{"lock_file_links_to_nothing",
                       [](const fs::path& install, const fs::path& outside) {
                           fs::create_directories(install / own);
                           fs::create_symlink(outside / "made", install / own / lock_name);
                       },
                       [](const fs::path&, const fs::path& outside) { return fs::is_empty(outside); }},
            PlacedCase{"lock_file_is_a_pipe",
                       [](const fs::path& install, const fs::path&) {
                           fs::create_directories(install / own);
                           ::mkfifo((install / own / lock_name).c_str(), 0600);
                       },
                       [](const fs::path& install, const fs::path&) {
                           return fs::is_fifo(install / own / lock_name);
                       }}),
        ::testing::Values(Resolution::kernel, Resolution::component_walk)),
    [](const auto& info) {
        return std::get<0>(info.param).name
               + (std::get<1>(info.param) == Resolution::kernel ? "_kernel" : "_component_walk");
    });

}  // namespace
}  // namespace velmora
