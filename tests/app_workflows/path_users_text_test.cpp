// How the programs that keep a place busy are named to the user: those that use files
// there, then those whose own mount namespace keeps its file system mounted.
#include <gtest/gtest.h>

#include <QString>
#include <fstream>
#include <string>

#include "app/workflows/common/path_users_text.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/path_holder.h"

namespace {

TEST(PathUsersText, ProgramsInThePlaceThenNamespacesThatKeepItMounted) {
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs disk(1u << 20);
    ASSERT_TRUE(disk.mounted());
    const QString place = QString::fromStdString(disk.path());
    std::ofstream(disk.path() + "/notes.txt") << "notes";
    EXPECT_TRUE(PathUsersText(place).isEmpty());

    PathHolder editor(PathUse::OpenFile, disk.path() + "/notes.txt", "editor");
    PathHolder service(PathUse::MountNamespace, "", "service");
    ASSERT_TRUE(editor.held() && service.held());
    EXPECT_EQ(PathUsersText(place), QStringLiteral("  editor (%1)  %2/notes.txt\n"
                                                   "  service (%3)  %2(在另一个挂载命名空间中仍然挂载)")
                                        .arg(editor.pid())
                                        .arg(place)
                                        .arg(service.pid()));
}

}  // namespace
