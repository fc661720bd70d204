// The device workflows' entries refuse to start on malformed password settings: a
// message names the setting and nothing else opens (no list, no wizard), since a key or
// record made under the wrong code page or header key would not open with the right one.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/program_context.h"
#include "app/ui/workflow_entries.h"
#include "platform/ui/message_boxes.h"

namespace {

TEST(DeviceEntries, AMalformedPasswordSettingStopsThemBeforeAnyDialog) {
    struct Case {
        const char* line;
        const char* named;
    };
    const Case cases[] = {{"PasswordCodePage=NO-SUCH-CHARSET", "PasswordCodePage"}, {"HeaderKey=xyz", "HeaderKey"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QTemporaryDir scratch;
        QFile file(scratch.path() + "/Tessaline.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[Option]\n") + c.line + "\n");
        file.close();
        CAppSettings settings;
        settings.Load(file.fileName());
        CDriverControl driver;  // never opened: nothing may get as far as the driver
        ProgramContext program{settings, driver, QStringLiteral("/usr/bin/tessaline"), {}, {}};
        DISK_PARTITION_ENTRY device{};
        device.Kind = kPartitionRow;
        device.Size = 1ull << 30;

        ui::ScriptedMessageBoxes boxes;
        EXPECT_FALSE(MountDevice(program, nullptr));
        EXPECT_FALSE(RunDeviceEncryption(program, nullptr, device));
        ASSERT_EQ(boxes.Shown().size(), 2u) << "one message each, and no dialog";
        for (const ui::ShownMessage& shown : boxes.Shown()) {
            EXPECT_TRUE(shown.text.contains(QString::fromUtf8(c.named))) << shown.text.toStdString();
            EXPECT_TRUE(shown.text.contains(file.fileName())) << shown.text.toStdString();
        }
    }
}

}  // namespace
