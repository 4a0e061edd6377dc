// No process of a call outlives its waiter. The waiter adopts whatever its door leaves behind (a
// driver's own child, when the door was killed outright) and kills it once the door has ended.
#pragma once

namespace corvane::serving {

// Makes this process the one orphans of its descendants are handed to (instead of init).
void adopt_orphans();

// Kills (SIGKILL) and reaps every child this process still has: the orphans it adopted. Bounded:
// gives up after a few rounds when children keep appearing.
void reap_orphans();

}  // namespace corvane::serving
