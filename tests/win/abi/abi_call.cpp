/*
 * Calls a routine through an assembly trampoline and turns the processor state it leaves into a
 * list of faults. callAsHost fills abiRequest; abiInvoke pushes the slots, loads the host's
 * settings, calls the target and records abiFacts; callAsHost then compares these with what a
 * cdecl host expects. Request and facts are globals, so only one call can run at a time. A
 * vectored handler, installed during static initialisation, ends the program on a floating-point
 * exception and names the call last described.
 */
#include "abi_call.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace orvantelle {

namespace {
// Values no routine has a reason to produce: a routine that does not preserve a register is
// caught by the value it leaves.
constexpr uint32_t kEbx = 0x0EB0EB01;
constexpr uint32_t kEsi = 0x05E105E1;
constexpr uint32_t kEdi = 0x0ED10ED1;
constexpr uint32_t kEbp = 0x0EB90EB9;
constexpr uint32_t kDirectionFlag = 1u << 10;

std::string hex(uint32_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << v;
    return s.str();
}
}

// Shared with the trampoline: the request it reads and the facts it records, at fixed offsets.
struct AbiRequest {
    const void* target;
    const uint32_t* slots;
    uint32_t slotCount;
    uint32_t controlWord;   // low 16 bits loaded with fldcw
    uint32_t mxcsr;
    uint32_t popDouble;     // non-zero: ST(0) holds the result, pop it into st0
};

struct AbiFacts {
    uint32_t eax, edx, ebx, esi, edi, ebp;   // right after the return
    uint32_t espBeforeCall, espAfterReturn;
    uint32_t eflags;
    uint32_t controlWord, mxcsr;
    uint32_t statusAfter, tagAfter;          // x87 status and tag words right after the return
    uint32_t statusBefore, tagBefore;        // the same before the call (an empty stack)
    // Takes bytes 60 to 63, so that st0 lands at 64 whether a double is aligned to 4 or to 8
    // bytes.
    uint32_t pad;
    double st0;
    uint32_t statusAfterPop, tagAfterPop;
};

}   // namespace orvantelle
using namespace orvantelle;

extern "C" {
// C linkage gives these the plain names the assembly uses, with the underscore that 32-bit Windows
// puts in front.
AbiRequest abiRequest;
AbiFacts abiFacts;
uint32_t abiSavedEsp;
uint32_t abiTestControlWord;
uint32_t abiTestMxcsr;
uint32_t abiEnvironment[7];   // FNSTENV's 28 bytes
void abiInvoke();
}

namespace orvantelle {

// The assembly addresses the fields by number, such as _abiRequest+12 for controlWord, so a moved
// field must stop the build here.
static_assert(offsetof(AbiRequest, slots) == 4 && offsetof(AbiRequest, slotCount) == 8);
static_assert(offsetof(AbiRequest, controlWord) == 12 && offsetof(AbiRequest, mxcsr) == 16);
static_assert(offsetof(AbiRequest, popDouble) == 20);
static_assert(offsetof(AbiFacts, espBeforeCall) == 24 && offsetof(AbiFacts, eflags) == 32);
static_assert(offsetof(AbiFacts, controlWord) == 36 && offsetof(AbiFacts, mxcsr) == 40);
static_assert(offsetof(AbiFacts, statusAfter) == 44 && offsetof(AbiFacts, tagAfter) == 48);
static_assert(offsetof(AbiFacts, statusBefore) == 52 && offsetof(AbiFacts, tagBefore) == 56);
static_assert(offsetof(AbiFacts, st0) == 64 && offsetof(AbiFacts, statusAfterPop) == 72);
static_assert(offsetof(AbiFacts, tagAfterPop) == 76);

// The trampoline keeps its own ESP in memory, not in a register: EBP is one of the registers
// under test, and a routine that cleans the stack itself must not lose the trampoline's frame.
asm(R"(
    .text
    .globl _abiInvoke
_abiInvoke:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, _abiSavedEsp
    fnstcw _abiTestControlWord
    stmxcsr _abiTestMxcsr
    fnstenv _abiEnvironment
    fldcw _abiTestControlWord
    movl _abiEnvironment+4, %eax
    movl %eax, _abiFacts+52
    movl _abiEnvironment+8, %eax
    movl %eax, _abiFacts+56

    movl _abiRequest+8, %ecx
    movl _abiRequest+4, %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:
    fnclex
    fldcw _abiRequest+12
    ldmxcsr _abiRequest+16
    movl %esp, _abiFacts+24
    movl $0xA5A5A5A5, %eax
    movl %eax, %ecx
    movl %eax, %edx
    movl $0x0EB0EB01, %ebx
    movl $0x05E105E1, %esi
    movl $0x0ED10ED1, %edi
    movl $0x0EB90EB9, %ebp
    call *_abiRequest

    movl %esp, _abiFacts+28
    movl %eax, _abiFacts+0
    movl %edx, _abiFacts+4
    movl %ebx, _abiFacts+8
    movl %esi, _abiFacts+12
    movl %edi, _abiFacts+16
    movl %ebp, _abiFacts+20
    movl _abiSavedEsp, %esp
    pushfl
    popl _abiFacts+32
    cld
    fnstcw _abiFacts+36
    stmxcsr _abiFacts+40
    fnstsw _abiFacts+44
    fnstenv _abiEnvironment
    movl _abiEnvironment+8, %eax
    movl %eax, _abiFacts+48
    cmpl $0, _abiRequest+20
    je 3f
    fstpl _abiFacts+64
3:
    fnstenv _abiEnvironment
    movl _abiEnvironment+4, %eax
    movl %eax, _abiFacts+72
    movl _abiEnvironment+8, %eax
    movl %eax, _abiFacts+76

    fninit
    fldcw _abiTestControlWord
    ldmxcsr _abiTestMxcsr
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {
std::string gCallInProgress = "no call";

LONG CALLBACK onFloatingPointException(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    const bool floating = (code >= 0xC000008D && code <= 0xC0000093) || code == 0xC00002B4 || code == 0xC00002B5;
    if (!floating)
        return EXCEPTION_CONTINUE_SEARCH;
    std::fprintf(stderr, "floating-point exception 0x%08lX during %s\n", static_cast<unsigned long>(code),
                 gCallInProgress.c_str());
    std::fflush(stderr);
    ExitProcess(3);
}

// Exists for its initialiser. The 1 puts the handler first in the vectored chain, which runs
// before any frame-based handler, so an exception the called routine would have caught itself ends
// the program too.
[[maybe_unused]] const bool gHandlerInstalled = AddVectoredExceptionHandler(1, onFloatingPointException) != nullptr;

// Two tag bits for each of the eight x87 registers, 3 meaning empty.
constexpr uint32_t kTagAllEmpty = 0xFFFF;

// TOP is bits 11 to 13 of the status word: 0x3800 gives 7, and an empty, freshly initialised stack
// gives 0.
int stackTop(uint32_t status) { return static_cast<int>((status >> 11) & 7); }

// Exception flags raised and not masked by the control word in force: the next x87 instruction
// of the host would fire them.
uint32_t unmaskedFlags(uint32_t status, uint32_t controlWord)
{
    // Flags and masks share bit positions 0 to 5. Status 0x24 under control word 0x1332 leaves
    // 0x04: bit 5 is masked, bit 2 is not.
    return status & 0x3F & ~controlWord;
}
}

AbiRecord callAsHost(const void* target, const std::vector<uint32_t>& slots, ResultKind kind, const HostFp& host)
{
    // Cleared so that nothing of the previous call survives; st0 stays 0.0 unless a Double is
    // popped into it.
    std::memset(&abiFacts, 0, sizeof abiFacts);
    // The slots are passed by address and must outlive abiInvoke. With no slots the pointer may be
    // null, which is fine because the trampoline tests the count before it reads.
    abiRequest = AbiRequest{target, slots.data(), static_cast<uint32_t>(slots.size()), host.controlWord,
                            host.mxcsr, kind == ResultKind::Double ? 1u : 0u};
    abiInvoke();
    const AbiFacts f = abiFacts;

    AbiRecord r;
    r.eax = f.eax;
    r.edx = f.edx;
    r.st0 = f.st0;
    auto fault = [&](std::string text) { r.faults.push_back(std::move(text)); };

    if ((f.tagBefore & 0xFFFF) != kTagAllEmpty)
        fault("the harness's own x87 stack was not empty before the call");
    // A routine that removed two slots itself would show here as 8 bytes; the signed cast lets a
    // move the other way show as negative.
    if (f.espAfterReturn != f.espBeforeCall)
        fault("ESP moved by " + std::to_string(static_cast<int32_t>(f.espAfterReturn - f.espBeforeCall))
              + " bytes across the call: the caller, not the routine, removes the arguments");
    // The assembly repeats these four values as literals, so a change to a constant must be made
    // there too.
    const struct { const char* name; uint32_t got, want; } saved[] = {
        {"EBX", f.ebx, kEbx}, {"ESI", f.esi, kEsi}, {"EDI", f.edi, kEdi}, {"EBP", f.ebp, kEbp}};
    for (const auto& reg : saved)
        if (reg.got != reg.want)
            fault(std::string(reg.name) + " not preserved: " + hex(reg.got) + " instead of " + hex(reg.want));
    if (f.eflags & kDirectionFlag)
        fault("the direction flag is set on return");

    // Compared in the form the processor reports: 0x1332 is expected back as 0x1372, with the
    // reserved bit set.
    const uint16_t wantCw = controlWordAsReadBack(host.controlWord);
    if ((f.controlWord & 0xFFFF) != wantCw)
        fault("x87 control word " + hex(f.controlWord & 0xFFFF) + " after the call, the host had " + hex(wantCw));
    // The whole register is compared, sticky flags included: a routine that only raises the
    // inexact flag turns 0x1F80 into 0x1FA0 and is reported.
    if (f.mxcsr != host.mxcsr)
        fault("MXCSR " + hex(f.mxcsr) + " after the call, the host had " + hex(host.mxcsr));
    // Judged by the host's masks, not by those the routine left, since the host goes on under its
    // own. Bit 7 is the processor's own summary of a pending exception.
    if (const uint32_t pending = unmaskedFlags(f.statusAfter, wantCw); pending != 0 || (f.statusAfter & 0x80))
        fault("x87 exception pending under the host's control word (status " + hex(f.statusAfter & 0xFFFF)
              + "): the host's next x87 instruction would fault");

    const uint32_t tag = f.tagAfter & 0xFFFF;
    // The top two tag bits belong to register 7. A tag word of 0x3FFF (an ordinary number there)
    // or 0x7FFF (a zero) passes; 0xFFFF means that no result was pushed.
    if (kind == ResultKind::Double) {
        // Exactly one register in use, the one a single push from an empty stack fills (7).
        if (stackTop(f.statusAfter) != 7 || (tag & 0x3FFF) != 0x3FFF || (tag >> 14) == 3)
            fault("x87 stack after a Double result: TOP " + std::to_string(stackTop(f.statusAfter)) + ", tag word "
                  + hex(tag) + " (want TOP 7 and only ST(0) in use)");
        if ((f.tagAfterPop & 0xFFFF) != kTagAllEmpty || stackTop(f.statusAfterPop) != 0)
            fault("x87 stack not empty once the result was popped");
    } else if (tag != kTagAllEmpty || stackTop(f.statusAfter) != 0) {
        // A value left behind takes one of the host's eight registers, and repeated calls would
        // overflow the stack.
        fault("x87 stack not empty after a routine without a Double result: TOP "
              + std::to_string(stackTop(f.statusAfter)) + ", tag word " + hex(tag));
    }
    return r;
}

void describeCallInProgress(std::string text) { gCallInProgress = std::move(text); }

uint16_t readControlWord()
{
    uint16_t cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw) : : "memory");
    return cw;
}

uint32_t readMxcsr()
{
    uint32_t v = 0;
    asm volatile("stmxcsr %0" : "=m"(v) : : "memory");
    return v;
}

// Pending flags are cleared first: if the new word unmasked one of them, the next waiting x87
// instruction would fault.
void loadControlWord(uint16_t cw) { asm volatile("fnclex\n\tfldcw %0" : : "m"(cw) : "memory"); }
void loadMxcsr(uint32_t mxcsr) { asm volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory"); }

uint16_t controlWordAsReadBack(uint16_t written)
{
    const uint16_t saved = readControlWord();
    // Loads the word for real and puts the caller's back afterwards; x87 exception flags pending
    // on this thread are lost on the way.
    loadControlWord(written);
    const uint16_t back = readControlWord();
    loadControlWord(saved);
    return back;
}

std::vector<uint32_t> doubleSlots(double value)
{
    // Copies bits without converting: 1.0 becomes 0x00000000, then 0x3FF00000.
    uint32_t halves[2];
    std::memcpy(halves, &value, sizeof value);
    return {halves[0], halves[1]};
}
}   // namespace orvantelle
