#pragma once

namespace TestSupport {

// A port on 127.0.0.1 that nobody listens on right now, for a server that must be told its
// port (0 when none can be had). Another program may take it before the server binds it:
// callers try again with a new one when the server does not start.
int UnusedLoopbackPort();

} // namespace TestSupport
