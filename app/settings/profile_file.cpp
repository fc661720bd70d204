/*
 * Reads, edits and writes INI-style profile files and keeps every byte that is not changed.
 * ProfileText holds the file as lines that keep their own line ends. ParseLine classifies a line
 * whenever it is needed, Find locates a section and a key, and Value, IntValue and SetValue build
 * on Find. WriteProfileFile replaces the file through a temporary file in the same folder.
 */
#include "app/settings/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/posix/unique_fd.h"
#include "platform/posix/whole_transfers.h"

namespace {

// Skipped only at the start of the first line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// A settings file is a few lines; anything this large is not one.
constexpr off_t kMaxProfileBytes = 1 << 20;
constexpr mode_t kNewFileMode = 0644;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

qsizetype LineEndLength(const QByteArray& line) {
    if (line.endsWith("\r\n")) return 2;
    return line.endsWith('\n') ? 1 : 0;
}

// What one line of a profile is.
struct ParsedLine {
    enum Kind { kBlank, kOther, kSection, kKey } kind = kBlank;
    QString name;              // the section's or the key's name
    qsizetype valueStart = 0;  // a key's value: its first byte, after '=' and blanks,
    qsizetype valueEnd = 0;    // and one past its last byte that is not a blank
};

ParsedLine ParseLine(const QByteArray& line, bool firstLine) {
    ParsedLine parsed;
    qsizetype begin = (firstLine && line.startsWith(kByteOrderMark)) ? qsizetype(sizeof(kByteOrderMark) - 1) : 0;
    qsizetype end = line.size() - LineEndLength(line);
    while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && IsBlank(line[end - 1])) --end;
    if (begin == end) return parsed;

    parsed.kind = ParsedLine::kOther;
    if (line[begin] == ';') return parsed;
    if (line[begin] == '[') {
        qsizetype close = line.indexOf(']', begin);
        // A missing ']' lets the name run to the line's trimmed end, so "[Option" names Option.
        if (close < 0 || close > end) close = end;
        parsed.kind = ParsedLine::kSection;
        parsed.name = QString::fromUtf8(line.sliced(begin + 1, close - begin - 1).trimmed());
        return parsed;
    }
    const qsizetype equals = line.indexOf('=', begin);
    // The '=' must come before the trimmed end; a line without one is kOther, not a key.
    if (equals < 0 || equals >= end) return parsed;
    parsed.kind = ParsedLine::kKey;
    parsed.name = QString::fromUtf8(line.sliced(begin, equals - begin).trimmed());
    // For "  Key = v \r\n", end is 9 after trimming and '=' is at 6, so the name is "Key" and the
    // value runs from 8 to 9, giving "v".
    parsed.valueStart = equals + 1;
    while (parsed.valueStart < end && IsBlank(line[parsed.valueStart])) ++parsed.valueStart;
    parsed.valueEnd = end;
    return parsed;
}

bool SameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString WithoutQuotes(QString value) {
    // Only a matching pair of quotes is removed: 'a' gives a, while 'a" stays as it is.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        return value.sliced(1, value.size() - 2);
    }
    return value;
}

}  // namespace

ProfileText::ProfileText(const QByteArray& bytes) {
    qsizetype start = 0;
    // Each slice keeps its '\n', so ToBytes gives back the same bytes; only the last line can lack
    // one.
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        const qsizetype end = newline < 0 ? bytes.size() : newline + 1;
        lines_.push_back(bytes.sliced(start, end - start));
        start = end;
    }
}

ProfileText::Location ProfileText::Find(QStringView section, QStringView key) const {
    Location location;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const ParsedLine parsed = ParseLine(lines_[i], i == 0);
        if (parsed.kind == ParsedLine::kSection) {
            // A later section with the same name is ignored, and so is any key in it.
            if (location.section) break;  // the first section of that name has ended
            if (SameName(parsed.name, section)) {
                location.section = i;
                location.sectionEnd = i + 1;
            }
        } else if (location.section && parsed.kind == ParsedLine::kKey) {
            // The first matching key wins. sectionEnd follows the last key line, so keys added
            // later land after the section's keys rather than after trailing comments or blank
            // lines.
            if (!location.key && SameName(parsed.name, key)) location.key = i;
            location.sectionEnd = i + 1;
        }
    }
    return location;
}

std::optional<QString> ProfileText::Value(QStringView section, QStringView key) const {
    const Location location = Find(section, key);
    // nullopt when the section or the key is missing; a key with nothing after '=' gives an empty
    // string.
    if (!location.key) return std::nullopt;
    const QByteArray& line = lines_[*location.key];
    const ParsedLine parsed = ParseLine(line, *location.key == 0);
    return WithoutQuotes(QString::fromUtf8(line.sliced(parsed.valueStart, parsed.valueEnd - parsed.valueStart)));
}

int ProfileText::IntValue(QStringView section, QStringView key, int defaultValue) const {
    const std::optional<QString> value = Value(section, key);
    // An empty value counts as missing and gives defaultValue, while non-numeric text gives 0
    // through ProfileInt.
    return value && !value->isEmpty() ? ProfileInt(*value) : defaultValue;
}

QByteArray ProfileText::LineEnd() const {
    for (const QByteArray& line : lines_) {
        // The first line end found, "\r\n" or "\n", is used for new lines so that they match the
        // file.
        if (const qsizetype length = LineEndLength(line); length > 0) return line.last(length);
    }
    return "\n";
}

void ProfileText::EndLastLine() {
    if (!lines_.empty() && LineEndLength(lines_.back()) == 0) lines_.back() += LineEnd();
}

void ProfileText::SetValue(QStringView section, QStringView key, QStringView value) {
    QString oneLine = value.toString();
    // Line breaks in the value become blanks, so a value cannot split into extra lines or keys.
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray text = oneLine.toUtf8();
    const QByteArray lineEnd = LineEnd();
    const Location location = Find(section, key);

    if (location.key) {
        QByteArray& line = lines_[*location.key];
        const ParsedLine parsed = ParseLine(line, *location.key == 0);
        // Keeps the key, the '=' and the blanks before the old value, and the line's own end;
        // blanks after the old value are dropped.
        line = line.first(parsed.valueStart) + text + line.last(LineEndLength(line));
        return;
    }
    const QByteArray keyLine = key.toUtf8() + '=' + text + lineEnd;
    if (location.section) {
        // Only the file's last line can lack a line end; the new one goes after it.
        if (location.sectionEnd == lines_.size()) EndLastLine();
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(location.sectionEnd), keyLine);
        return;
    }
    EndLastLine();
    // With no such section, one is appended, set off by a blank line unless the file is empty or
    // already ends with a blank line.
    if (!lines_.empty() && ParseLine(lines_.back(), lines_.size() == 1).kind != ParsedLine::kBlank) {
        lines_.push_back(lineEnd);  // a blank line between sections
    }
    lines_.push_back('[' + section.toUtf8() + ']' + lineEnd);
    lines_.push_back(keyLine);
}

QByteArray ProfileText::ToBytes() const {
    QByteArray bytes;
    for (const QByteArray& line : lines_) bytes += line;
    return bytes;
}

int ProfileInt(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // One past INT_MAX is enough to know where to clamp, either way.
    constexpr int64_t kLimit = int64_t{INT_MAX} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // std::min holds the magnitude at kLimit, so "99999999999" clamps to INT_MAX and
        // "-2147483648" is exactly INT_MIN; text without digits gives 0.
        magnitude = std::min(magnitude * 10 + (text[i].unicode() - u'0'), kLimit);
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

bool ReadProfileFile(const QString& path, ProfileText* text) {
    *text = ProfileText();
    // Non-blocking, so that a FIFO put in the file's place cannot hold the program.
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // A missing file counts as an empty profile, so a first Save can create it; any other open
    // failure is an error.
    if (!fd) return errno == ENOENT;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxProfileBytes) {
        return false;
    }
    QByteArray bytes(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    const ssize_t read = ReadWholeRange(fd.get(), bytes.data(), bytes.size(), 0);
    if (read < 0) return false;
    // Truncated to the count read, in case fewer bytes came than fstat reported.
    bytes.truncate(read);
    *text = ProfileText(bytes);
    return true;
}

namespace {

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    // Named after the file it will replace, hidden, in the same folder.
    TemporaryFile(const QByteArray& folder, const QByteArray& fileName) : name_(folder + "/." + fileName + ".XXXXXX") {
        // mkostemp fills in the XXXXXX; on failure the name is cleared, so the destructor removes
        // nothing.
        fd_ = UniqueFd(::mkostemp(name_.data(), O_CLOEXEC));
        if (!fd_) name_.clear();
    }
    ~TemporaryFile() {
        if (!name_.isEmpty()) ::unlink(name_.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    bool Close() { return fd_.Close(); }
    bool RenameTo(const QByteArray& target) {
        if (::rename(name_.constData(), target.constData()) != 0) return false;
        name_.clear();
        return true;
    }

private:
    QByteArray name_;
    UniqueFd fd_;
};

// The file to replace: what a symbolic link at path names, as far as it exists.
QString ReplacedFile(const QString& path) {
    const QFileInfo info(path);
    // Writing through a symbolic link replaces the file it names, not the link; for a dangling
    // link, the link's target text is used.
    if (!info.isSymLink()) return info.absoluteFilePath();
    const QString target = info.canonicalFilePath();  // empty when the link is dangling
    return target.isEmpty() ? info.symLinkTarget() : target;
}

}  // namespace

bool WriteProfileFile(const ProfileText& text, const QString& path) {
    const QString target = ReplacedFile(path);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) return false;
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray folderName = QFile::encodeName(folder);

    // The owner and mode to keep, or those of a new file.
    struct stat status {};
    if (::stat(targetName.constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) return false;
    } else if (errno == ENOENT && ::stat(folderName.constData(), &status) == 0) {
        // A new file gets mode 0644. As root it takes the folder's owner and group, which stat
        // just read into status; otherwise it takes the effective ids.
        status.st_mode = kNewFileMode;
        if (::geteuid() != 0) {
            status.st_uid = ::geteuid();
            status.st_gid = ::getegid();
        }
    } else {
        // Any stat failure other than a missing target in an existing folder ends the write.
        return false;
    }

    TemporaryFile temporary(folderName, QFile::encodeName(QFileInfo(target).fileName()));
    if (temporary.fd() < 0) return false;
    const QByteArray bytes = text.ToBytes();
    if (WriteWholeRange(temporary.fd(), bytes.constData(), bytes.size(), 0) != bytes.size()) return false;
    // Owner and mode are set on the temporary file before the rename, so the file appears at the
    // path already carrying them; 07777 drops the file-type bits.
    if (::fchown(temporary.fd(), status.st_uid, status.st_gid) != 0) return false;
    if (::fchmod(temporary.fd(), status.st_mode & 07777) != 0) return false;
    // The data reaches the disk before the rename exposes it.
    if (::fsync(temporary.fd()) != 0 || !temporary.Close()) return false;
    // rename replaces the target in one step; on this or any earlier failure, the destructor
    // removes the temporary file.
    if (!temporary.RenameTo(targetName)) return false;

    // The rename itself reaches the disk with the folder.
    if (const UniqueFd folderFd(::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folderFd) {
        ::fsync(folderFd.get());
    }
    return true;
}
