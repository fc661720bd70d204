/*
 * Builds the tab-separated line that `nimbrelctl list` prints for one device from the driver's
 * volume record, turning its UTF-16 text fields into UTF-8 for the terminal.
 */
#include "tools/nimbrelctl/volume_line.h"

#include "formats/text_field.h"
#include "tools/common/utf_text.h"
#include "tools/nimbrelctl/container_paths.h"

std::string FormatVolumeLine(uint16_t number, const OPEN_VOLUME_INFORMATION& volume) {
    std::u16string backing = LoadTextField(volume.BackingPath);
    // A container's backing path loses the prefix the driver opens it by, so it shows as a plain
    // path. A device-backed path is left as it stands.
    if (volume.DeviceBacked == 0 && backing.starts_with(kDosDevicesPrefix)) {
        backing.erase(0, kDosDevicesPrefix.size());
    }
    const std::u16string access = LoadTextField(volume.AccessPath);
    std::string line = std::to_string(number);
    line += volume.ReadOnly != 0 ? "\tro\t" : "\trw\t";
    line += std::to_string(volume.VolumeSize);
    line += '\t';
    line += TerminalUtf8(backing);
    line += '\t';
    // The dash keeps the last field from being empty, so every line still has five fields.
    line += access.empty() ? "-" : TerminalUtf8(access);
    return line;
}
