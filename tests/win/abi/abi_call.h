#pragma once
// Calls a routine exactly as a cdecl host does, through a small assembly trampoline, and records
// everything the calling convention promises: where ESP is after the return, the registers the
// routine must preserve, the result registers and the x87 register stack, and the floating-point
// settings the routine leaves behind.
#include <cstdint>
#include <string>
#include <vector>

namespace orvantelle {

struct HostFp {
    uint16_t controlWord;   // as written; the reserved bit 6 reads back as 1
    uint32_t mxcsr;
    const char* label;
};

enum class ResultKind { None, Bool, Int32, Address, Double };   // Bool: a Boolean in AL

struct AbiRecord {
    uint32_t eax = 0;
    uint32_t edx = 0;
    double st0 = 0.0;              // the Double result, popped from ST(0)
    std::vector<std::string> faults;   // every way the call broke the contract; empty when sound

    uint8_t al() const { return static_cast<uint8_t>(eax & 0xFF); }
};

// Pushes `slots` as cdecl arguments (slot 0 nearest the return address; a Double is two slots,
// low half first), loads the host's floating-point settings, calls `target` with known values in
// EBX, ESI, EDI and EBP and garbage in EAX, ECX and EDX, and checks the contract afterwards.
AbiRecord callAsHost(const void* target, const std::vector<uint32_t>& slots, ResultKind kind, const HostFp& host);

// Names the call in progress. A floating-point exception during it (an unmasked one would kill a
// real host) ends the test program with that name and a failure status, instead of a bare crash.
void describeCallInProgress(std::string text);

// The x87 control word as the processor reports it after `written` was loaded.
uint16_t controlWordAsReadBack(uint16_t written);

// The floating-point settings of the calling thread, and a way to set them from C++. The test's
// own code between a set and a read must do no x87 or SSE arithmetic.
uint16_t readControlWord();
uint32_t readMxcsr();
void loadControlWord(uint16_t cw);
void loadMxcsr(uint32_t mxcsr);

// The two halves of a Double as two argument slots, low first.
std::vector<uint32_t> doubleSlots(double value);
}   // namespace orvantelle
