#include <windows.h>

#include <malloc.h>   // _resetstkoflw

#include "driver_link/driver_call.h"

using namespace orvantelle;

// The driver's call inside a structured exception frame of the plug-in's own.
//
// 32-bit Windows finds its exception handlers through the chain of registration records that
// starts at fs:[0]; GCC's i686 code uses its own tables for C++ exceptions and never registers
// one, so without this a fault in the driver reaches only the host's frames (or none). The call
// below pushes a record of its own, then calls the entry. When an exception that the driver's
// own frames did not handle reaches the record's handler (first pass), the handler
//   1. keeps its code in the record,
//   2. has RtlUnwind run and unlink every record the driver registered above this one (its
//      destructors and __finally blocks run, as Windows expects of an unwind),
//   3. and, like longjmp, goes back to the saved frame of the call: ESP and EBP from it, EBX,
//      ESI and EDI popped where the call pushed them, the record unlinked, and the call returns
//      "faulted" with the code.
// A vectored handler would see every fault of the process; this record sees only the faults of
// code that runs inside the driver's call. The floating-point unit is left as the fault left it:
// the exchange resets it right after this returns, and nothing here does floating-point work.
//
// The record lies in this call's own stack frame, as Windows requires (it checks that every
// record is on the thread's stack), at EBP - 24: Next, Handler, then the exception's code.
// Windows calls the handler only while the image has no SafeSEH table or one that lists it: the
// release tests look it up by its symbol, _orvDriverFaultHandler, and check the image for both.
extern "C" {
int __cdecl orvGuardedDriverCall(DriverEntryFn entry, DriverBlock* command, DriverBlock* reply, uint32_t* code);
EXCEPTION_DISPOSITION __cdecl orvDriverFaultHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT*, void*);
[[noreturn]] void __cdecl orvUnwindToGuardedCall(void* establisherFrame, EXCEPTION_RECORD* record);
}

namespace orvantelle {

asm(R"(
    .text
    .globl _orvGuardedDriverCall
    .def _orvGuardedDriverCall; .scl 2; .type 32; .endef
_orvGuardedDriverCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl $0                              # EBP - 16: the exception's code
    pushl $_orvDriverFaultHandler         # EBP - 20: Handler
    pushl %fs:0                           # EBP - 24: Next
    movl %esp, %fs:0
    andl $-16, %esp                       # the driver finds a 16-byte aligned stack, whatever
    subl $8, %esp                         # compiler built it
    pushl 16(%ebp)                        # reply
    pushl 12(%ebp)                        # command
    call *8(%ebp)                         # stdcall: removes its own arguments
    xorl %eax, %eax                       # returned
L_orvGuardedCallEnd:
    movl -24(%ebp), %ecx                  # this record off the chain
    movl %ecx, %fs:0
    movl -16(%ebp), %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp                  # ESP from the frame, not from the driver
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _orvUnwindToGuardedCall
    .def _orvUnwindToGuardedCall; .scl 2; .type 32; .endef
_orvUnwindToGuardedCall:
    movl 4(%esp), %eax                    # the record
    movl 8(%esp), %edx                    # the exception
    pushl $0                              # ReturnValue
    pushl %edx                            # ExceptionRecord
    pushl $L_orvUnwound                   # TargetIp
    pushl %eax                            # TargetFrame: unwind up to this record, not past it
    call *__imp__RtlUnwind@16
L_orvUnwound:
    movl 4(%esp), %eax                    # reloaded: RtlUnwind keeps only ESP and EBP
    leal 24(%eax), %ebp                   # the guarded call's frame
    cld                                   # the direction flag the calling convention promises
    movl $1, %eax                         # faulted
    jmp L_orvGuardedCallEnd
)");

namespace {
struct GuardRecord {
    void* next;
    void* handler;
    uint32_t code;
};
}

}   // namespace orvantelle

EXCEPTION_DISPOSITION __cdecl orvDriverFaultHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT*, void*)
{
    // Called again while an unwind passes through (this one's own, or a foreign one): nothing of
    // the plug-in's to clean up.
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0)
        return ExceptionContinueSearch;
    static_cast<GuardRecord*>(establisherFrame)->code = static_cast<uint32_t>(record->ExceptionCode);
    orvUnwindToGuardedCall(establisherFrame, record);
}

namespace orvantelle {

namespace {
DriverCallOutcome guardedCall(DriverEntryFn entry, DriverBlock* command, DriverBlock* reply) noexcept
{
    uint32_t code = 0;
    const bool faulted = orvGuardedDriverCall(entry, command, reply, &code) != 0;
    // A stack overflow used the stack's guard page to raise its exception, and Windows does not
    // put one back: the next overflow would end the process without any exception at all. The
    // handler ran in what was left of the stack; back here the stack is shallow again and the
    // guard page can be placed once more.
    if (faulted && code == static_cast<uint32_t>(STATUS_STACK_OVERFLOW))
        _resetstkoflw();
    return {faulted, code};
}

class GuardedCaller final : public DriverCaller {
public:
    GuardedCaller() { installDriverCaller(this); }   // a static object: before DllMain runs
    DriverCallOutcome call(DriverEntryFn entry, DriverBlock* command, DriverBlock* reply) noexcept override
    {
        return guardedCall(entry, command, reply);
    }
};
GuardedCaller gGuardedCaller;
}
}   // namespace orvantelle
