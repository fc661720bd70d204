// Tells the service manager how the host is doing, for a systemd unit of Type=notify:
// "READY=1" once the driver answers, so that units ordered after nimbrel find it serving;
// "STOPPING=1" and a "STATUS=..." line while it waits for busy volumes at the end.
#pragma once

#include <string_view>

// Sends one notification (newline-separated "KEY=value" lines) to the datagram socket
// named by $NOTIFY_SOCKET: a path, or an abstract name written with a leading '@'.
// Without the variable (nimbrel started from a terminal) there is nobody to tell and it
// returns true; false when the message could not be sent.
bool NotifyServiceManager(std::string_view state);
