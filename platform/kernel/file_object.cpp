#include "platform/kernel/file_object.h"

#include "platform/kernel/io_requests.h"

FILE_OBJECT::FILE_OBJECT(PDEVICE_OBJECT device) : OBJECT_HEADER(*IoFileObjectType), DeviceObject(device) {
    ObfReferenceObject(device);
}

FILE_OBJECT::~FILE_OBJECT() {
    if (opened_ && !DeviceObject->DeletePending()) {
        for (UCHAR major : {IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) {
            // Closing cannot fail for the caller; a device that refuses is not asked again.
            if (kernel::IrpPtr irp = kernel::BuildCreateCloseIrp(major, DeviceObject, this)) {
                kernel::SendIrpAndWait(DeviceObject, irp.get());
            }
        }
    }
    if (counted_) DeviceObject->OpenFiles().fetch_sub(1);
    ObfDereferenceObject(DeviceObject);
}
