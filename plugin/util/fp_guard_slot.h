#pragma once

namespace orvantelle {
// The TLS index that holds each thread's innermost floating-point guard in the plug-in (the
// definitions of innermostFpGuard and setInnermostFpGuard). Free of Windows headers.
//
// DllMain is its one owner: opened at the loader's attach notification, before the first guard,
// and closed at detach, after the last one. Unloading gives the index back, so that a host that
// loads and unloads the plug-in again and again never runs out of them.

// False when the process had no TLS index left: the guards then share one pointer (see the
// definition).
bool openFpGuardSlot() noexcept;
void closeFpGuardSlot() noexcept;
}   // namespace orvantelle
