/*
 * Maps the program's string ids to fixed texts through a compile-time table of id and text pairs
 * kept sorted by id. LoadResString finds an id by binary search over that table. An id with no
 * entry yields an empty QString rather than an error.
 */
#include "res/string_table.h"

#include <algorithm>
#include <array>

namespace {

// One table row. The text points at a null-terminated UTF-16 literal, which lives for the whole
// program.
struct StringEntry {
    int id;
    const char16_t* text;
};

// Sorted by id. Ids without a text here are not used by the program.
constexpr std::array kStrings{
    StringEntry{102, u"服务驱动未启动,请重新安装本程序"},
    StringEntry{103, u"Tessaline"},
    StringEntry{104, u"就绪"},
    StringEntry{105, u"获取程序路径失败"},
    StringEntry{106, u"不能加密系统安装目录下的文件夹"},
    StringEntry{107, u"选择的文件夹已经加密"},
    StringEntry{108, u"请选择文件夹"},
    StringEntry{109, u"选择的文件夹被其他设备挂载"},
    StringEntry{110, u"选择的文件夹不能写入数据"},
    StringEntry{111, u"选择的文件已经存在"},
    StringEntry{112, u"错误的路径"},
    StringEntry{113, u"错误的路径"},
    StringEntry{114, u"密码提示太长"},
    StringEntry{115, u"密码不能为空"},
    StringEntry{116, u"密码太长"},
    StringEntry{117, u"两次输入的密码不一致"},
    StringEntry{118, u"错误的路径"},
    StringEntry{119, u"获取分区信息失败"},
    StringEntry{120, u"文件夹所在分区可以空间太小"},
    StringEntry{121, u"文件夹所在分区太大"},
    StringEntry{122, u"创建动态加密文件失败"},
    StringEntry{123, u"创建驱动服务设备失败"},
    StringEntry{124, u"获取未使用盘符失败"},
    StringEntry{125, u"格式化动态加密文件失败"},
    StringEntry{126, u"关联文件夹失败"},
    StringEntry{127, u"挂载驱动服务设备失败"},
    StringEntry{128, u"其他程序或其它用户正在使用访问路径里的程序,请退出相应程序后再重试"},
    StringEntry{129, u"请在列表里选择已加载的文件夹或者设备"},
    StringEntry{130, u"读取选择的动态加密文件失败"},
    StringEntry{131, u"选择的文件不是动态加密文件"},
    StringEntry{132, u"请选择一个空文件夹"},
    StringEntry{133, u"选择的文件夹不能创建"},
    StringEntry{134, u"密码错误"},
    StringEntry{135, u"获取分区列表失败"},
    StringEntry{136, u"加密设备将要丢失以前所有的数据,单击确认按钮继续"},
    StringEntry{145, u"请以管理员用户运行本程序"},
};

// lower_bound below needs the table in ascending id order. An entry added out of order stops the
// build instead of making some lookups silently miss.
static_assert(std::is_sorted(kStrings.begin(), kStrings.end(),
                             [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; }));

}  // namespace

QString LoadResString(int id) {
    // lower_bound gives the first entry whose id is not below the wanted one. For example, 137
    // lands on the entry for 145, and 200 lands on end().
    const auto found = std::lower_bound(kStrings.begin(), kStrings.end(), id,
                                        [](const StringEntry& entry, int wanted) { return entry.id < wanted; });
    // The id check turns a near miss, such as 137 landing on 145, into the empty result, just like
    // an id past the end.
    if (found == kStrings.end() || found->id != id) return {};
    // fromUtf16 with no length reads up to the literal's terminating null.
    return QString::fromUtf16(found->text);
}
