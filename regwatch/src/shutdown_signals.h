// SIGINT and SIGTERM end the event loop, also when they arrive before it
// runs (uloop_run forgets a uloop_end that came before it).
#pragma once

namespace regwatch
{

// Installs the handlers; call before uloop_init, which then keeps them.
// Returns false when the wake-up pipe cannot be made (uloop's own handlers
// count then).
bool install_shutdown_signals();

// Lets the event loop see a signal, also one that came before it ran. Call
// after uloop_init.
void watch_shutdown_signals();

} // namespace regwatch
