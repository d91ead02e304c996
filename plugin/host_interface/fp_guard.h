#pragma once
// Floating-point settings around the plug-in's own work. (First version: no change of the
// settings yet; the guard's users are already in place.)

// Held at the top of every export: the plug-in's work runs under settings it chooses, and the
// host's settings are back on every way out.
class FpGuard {
public:
    FpGuard() = default;
    FpGuard(const FpGuard&) = delete;
    FpGuard& operator=(const FpGuard&) = delete;
};

// Held around every call back into the host (its time source, its window procedures): the
// host's own settings are in force while its code runs.
class HostFpScope {
public:
    HostFpScope() = default;
    HostFpScope(const HostFpScope&) = delete;
    HostFpScope& operator=(const HostFpScope&) = delete;
};
