// Process-level OS facilities the service needs beyond the HTTP library.
#pragma once

namespace velto::service {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards; call first thing in main.
void block_termination_signals();
// Waits until SIGINT or SIGTERM arrives.
void wait_for_termination_signal();

}  // namespace velto::service
