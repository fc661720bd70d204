// Our kernel layer: the platform calls the Nimbrel driver is written against, done on
// Linux in user space. The driver includes this one header.
//
// What runs where:
//   - KernelSession (kernel_session.h) is the running layer: the namespace root on disk,
//     the object namespace, the handle table. Start it first, stop it last.
//   - LoadedDriver (loaded_driver.h) runs a driver's DriverEntry, and its DriverUnload
//     when it goes. Stop the doors before unloading: at unload no device is open.
//   - Dispatch routines run in the callers' threads (the doors'); system threads
//     (PsCreateSystemThread) run whatever the driver gives them.
//
// Locks:
//   - The platform's own locks (namespace, handle table, device lists, events, thread
//     objects) are leaves: each guards its own data only, none is taken while another is
//     held, and no dispatch routine, completion callback or object destructor runs under
//     one. Any platform call may be made from any of those.
//   - A driver's KSPIN_LOCK comes before them: while holding one a driver may change its
//     list and set an event, and calls nothing that could wait or dispatch.
#pragma once

#include "platform/kernel/access_rights.h"
#include "platform/kernel/control_codes.h"
#include "platform/kernel/device_object.h"
#include "platform/kernel/directory_objects.h"
#include "platform/kernel/driver_object.h"
#include "platform/kernel/events.h"
#include "platform/kernel/file_object.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/io_requests.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/kernel_session.h"
#include "platform/kernel/lists.h"
#include "platform/kernel/loaded_driver.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/object_attributes.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/security.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kernel/symbolic_links.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/types.h"
#include "platform/kernel/zw_file.h"
