#pragma once

namespace orvantelle {
// What the C and C++ run-times linked into the plug-in take at every load and, made for a
// program that ends with its process, never give back: a semaphore for the unwinder's table of
// this module's frames, one for the locks of function-local statics, and the 18.5 KB arena kept
// for exceptions thrown when memory runs out. A host that loads and unloads the plug-in a
// thousand times would lose a thousand of each. Free of Windows headers.

// Gives them back. Only once the run-time has shut down (its destructors run, its frames
// deregistered): nothing of the plug-in may run after this. Only when the library is freed: at
// process exit the system takes everything back at once, and touching the run-time then is a
// risk for no gain.
void releaseRuntimeLeftovers() noexcept;
}   // namespace orvantelle
