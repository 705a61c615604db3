#include <QCoreApplication>

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // QProcess wants an application object for its process bookkeeping.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The user's own folders are never touched: whatever a test makes in a home folder (the
    // desktop entries, the menu) lands in a throw-away one.
    const velmora::test::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    return RUN_ALL_TESTS();
}
