// Settings files in the classic INI form, read and changed by the rules of the profile
// functions the format comes from, so that a file edited by hand reads as people expect
// and writing one value leaves the rest of the file as it was.
//
//   ; a comment                  lines that are neither a section header nor name=value
//   [Option]                     are kept as they are and otherwise ignored
//   ShowWelcome = 1
//
// - Section and key names match without regard to case; blanks around names and values
//   do not count, and a value between matching quotes ("…" or '…') loses them.
// - Only the first section of a name counts, and in it the first key of a name; keys
//   above the first section belong to none.
// - Text is UTF-8; a byte-order mark at the start is allowed and kept.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

// A profile's lines in memory. Changing a value rewrites only its line, or adds a line
// to its section, or a section at the end; every other byte stays where it was.
class ProfileText {
public:
    ProfileText() = default;
    explicit ProfileText(const QByteArray& bytes);

    // The value of a key, or nothing when the section or the key is missing.
    std::optional<QString> Value(QStringView section, QStringView key) const;

    // The value of a key read as an int (see ProfileInt); defaultValue when the key is
    // missing or its value is empty.
    int IntValue(QStringView section, QStringView key, int defaultValue) const;

    // Sets a key. An existing line keeps its spelling of the name and its spacing before
    // the value; a new key goes after the last non-blank line of its section, a new
    // section to the end of the file. Line breaks in the value become blanks.
    void SetValue(QStringView section, QStringView key, QStringView value);

    QByteArray ToBytes() const;

private:
    struct Location {
        std::optional<size_t> section;  // line of the section header
        std::optional<size_t> key;      // line of the key within that section
        size_t sectionEnd = 0;          // one past the section's last non-blank line
    };
    Location Find(QStringView section, QStringView key) const;
    QByteArray LineEnd() const;
    void EndLastLine();

    std::vector<QByteArray> lines_;  // each with its line end; the last may have none
};

// The int reading of the profile functions: leading blanks, an optional sign, then
// decimal digits up to the first other character. No digits read as 0 ("yes" is 0);
// numbers beyond the range of int are clamped to it.
int ProfileInt(QStringView text);

// Reads the file at path into text. A missing file gives an empty text and true; a file
// that exists but cannot be read (no access, not a regular file) gives an empty text and
// false, so that a caller about to write knows it would lose what is there.
bool ReadProfileFile(const QString& path, ProfileText* text);

// Replaces the file at path with text, atomically: a temporary file in the same folder,
// written and flushed to disk, then renamed over the old one. A symbolic link is followed
// and the file it names is replaced. The file keeps its mode and owner; a new file gets
// mode 0644 and, when we run as root, the owner of its folder (which is created when
// missing). False when any step fails; the old file is then untouched.
bool WriteProfileFile(const ProfileText& text, const QString& path);
