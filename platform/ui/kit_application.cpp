#include "platform/ui/kit_application.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace ui {

namespace {

// The words of the file dialog's type column. Qt asks for them in a context the installed
// Chinese translation predates, so without these a folder shows as "Folder".
class FileTypeTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (context == nullptr || source == nullptr || std::strcmp(context, "QAbstractFileIconProvider") != 0) {
            return {};
        }
        static constexpr struct {
            const char* english;
            const char16_t* chinese;
        } kTexts[] = {
            {"Drive", u"驱动器"}, {"Folder", u"文件夹"}, {"Shortcut", u"快捷方式"},
            {"File", u"文件"},    {"%1 File", u"%1 文件"}, {"Unknown", u"未知"},
        };
        for (const auto& text : kTexts) {
            if (std::strcmp(source, text.english) == 0) return QString::fromUtf16(text.chinese);
        }
        return {};
    }
};

}  // namespace

bool InstallChineseQtTexts() {
    // Owned by the application, so they live as long as the texts are used.
    QCoreApplication::installTranslator(new FileTypeTexts(QCoreApplication::instance()));
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace ui
