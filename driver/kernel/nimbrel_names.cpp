#include "driver/kernel/nimbrel_names.h"

std::u16string VolumeDeviceName(uint16_t deviceNumber) {
    std::u16string name = u"\\Device\\Nimbrel\\Disk";
    for (char digit : std::to_string(deviceNumber)) name.push_back(static_cast<char16_t>(digit));
    return name;
}

std::u16string VolumeLinkName(uint16_t deviceNumber) {
    std::u16string name = u"\\DosDevices\\Nimbrel";
    name.push_back(static_cast<char16_t>(u'A' + deviceNumber));
    return name;
}
