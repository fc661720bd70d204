/*
 * Writes and reads the restart switch: RestartArguments makes the arguments, CommandLineOf joins
 * arguments with a blank before each, and ParseRestartSwitch finds the switch in that text and
 * reads both numbers with DecimalAt.
 */
#include "app/restart_switch.h"

#include <climits>
#include <cstdint>

namespace {

const QString kRestart = QStringLiteral(" /restart");
const QString kSeparator = QStringLiteral(" /");

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

}  // namespace

int DecimalAt(const QString& text, qsizetype position) {
    qsizetype at = position;
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) {
        negative = text[at] == u'-';
        ++at;
    }
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + (text[at].unicode() - u'0');
        // Capping at INT_MAX + 1 keeps the int64 from overflowing on long runs of digits, and
        // still lets a minus sign give exactly INT_MIN, as with -2147483648.
        if (value > static_cast<int64_t>(INT_MAX) + 1) {
            value = static_cast<int64_t>(INT_MAX) + 1;  // beyond int either way; stop growing
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

RestartSwitch ParseRestartSwitch(const QString& commandLine) {
    RestartSwitch result;
    const qsizetype restartAt = commandLine.indexOf(kRestart);
    if (restartAt < 0) {
        return result;
    }
    result.restart = true;
    // Starting two past restartAt skips the " /" of " /restart" itself. For " /restart /10 /20",
    // restartAt is 0 and xAt is 9, so x is read from position 11 as 10; the next search starts at
    // 11, finds 13 and reads y as 20.
    const qsizetype xAt = commandLine.indexOf(kSeparator, restartAt + 2);
    if (xAt >= 0 && commandLine.size() - xAt > 2) {
        result.x = DecimalAt(commandLine, xAt + 2);
    }
    const qsizetype yAt = commandLine.indexOf(kSeparator, xAt + 2);
    if (yAt >= 0 && commandLine.size() - yAt > 2) {
        result.y = DecimalAt(commandLine, yAt + 2);
    }
    return result;
}

QString CommandLineOf(const QStringList& arguments) {
    QString line;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        line += QLatin1Char(' ') + arguments[i];
    }
    return line;
}

QStringList RestartArguments(QPoint position) {
    return {QStringLiteral("/restart"), QStringLiteral("/%1").arg(position.x()), QStringLiteral("/%1").arg(position.y())};
}
