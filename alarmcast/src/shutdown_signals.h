// SIGINT and SIGTERM end the event loop, also when they arrive during the
// start-up, before the loop runs (uloop_run forgets a uloop_end that came
// before it).
#pragma once

// Installs the handlers. Call it before uloop_init, which then keeps them.
void install_shutdown_signals();

// Lets the event loop see a signal, also one that came before it ran. Call
// it after uloop_init.
void watch_shutdown_signals();
