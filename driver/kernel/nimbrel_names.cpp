#include "driver/kernel/nimbrel_names.h"

std::u16string VolumeDeviceName(uint16_t deviceNumber) {
    std::u16string name = u"\\Device\\Nimbrel\\Disk";
    for (char digit : std::to_string(deviceNumber)) name.push_back(static_cast<char16_t>(digit));
    return name;
}

std::u16string VolumeLinkName(uint16_t deviceNumber) {
    // Bijective base 26: the letters of n + 1, with A to Z as the digits 1 to 26.
    std::u16string letters;
    for (uint32_t rest = uint32_t{deviceNumber} + 1; rest > 0; rest = (rest - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char16_t>(u'A' + (rest - 1) % 26));
    }
    return u"\\DosDevices\\Nimbrel" + letters;
}
