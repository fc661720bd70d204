/*
 * Turns the requested file-system name into a mkfs command and resolves the tool to a full path.
 * It then runs the tool while a progress parser turns its output into percentages, and reports 100
 * only after the tool has exited with status 0.
 */
#include "platform/system/formatting.h"

#include "platform/system/formatting_command.h"
#include "platform/system/formatting_process.h"
#include "platform/system/formatting_progress.h"

bool FormatBlockDevice(const std::string& blockDevice, const std::u16string& fileSystemName,
                       FormatProgress* progress) {
    if (blockDevice.empty() || blockDevice.front() != '/') {
        return false;  // a device is named by its full path, never by an option-like word
    }
    FormatCommand command = FormatCommandFor(FormatFileSystemFor(fileSystemName), blockDevice);
    // The bare tool name is replaced by its full path because RunFormatTool refuses an argv[0]
    // that does not start with '/'.
    command.argv[0] = FindFormatTool(command.argv[0]);
    if (command.argv[0].empty()) {
        return false;
    }
    FormatProgressParser parser(command.fileSystem, [progress](int percent) {
        if (progress != nullptr) progress->OnFormatProgress(percent);
    });
    parser.Start();
    const int status =
        RunFormatTool(command.argv, [&parser](std::string_view output) { parser.Feed(output); });
    if (status != 0) {
        return false;
    }
    parser.FinishSucceeded();
    return true;
}
