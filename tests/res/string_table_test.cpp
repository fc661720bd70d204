// The string table: the ids the program names lead to their texts, and an id the table
// lacks gives an empty text rather than another string's.
#include <gtest/gtest.h>

#include "res/string_table.h"

namespace {

TEST(StringTable, NamedIdsHaveTheirTexts) {
    struct Case {
        int id;
        const char16_t* text;
    };
    for (const Case& c : {
             Case{kStringDriverNotStarted, u"服务驱动未启动,请重新安装本程序"},
             Case{kStringCaption, u"Tessaline"},
             Case{kStringContainerPathLong, u"错误的路径"},
             Case{kStringTooLittleSpace, u"文件夹所在分区可以空间太小"},
             Case{kStringVolumeInUse, u"其他程序或其它用户正在使用访问路径里的程序,请退出相应程序后再重试"},
             Case{kStringWrongPassword, u"密码错误"},
             Case{kStringNotAdministrator, u"请以管理员用户运行本程序"},
         }) {
        EXPECT_EQ(LoadResString(c.id), QString::fromUtf16(c.text)) << c.id;
    }
}

TEST(StringTable, EveryIdFromTheDriverMessageToTheLastHasATextOrNone) {
    for (int id = kStringDriverNotStarted; id <= kStringDeviceDataLost; ++id) {
        EXPECT_FALSE(LoadResString(id).isEmpty()) << id;
    }
    for (int id : {0, 101, 137, 144, 146, -1}) {
        EXPECT_TRUE(LoadResString(id).isEmpty()) << id;
    }
}

}  // namespace
