// The trampoline itself: a routine that keeps the contract passes, and each way of breaking it is
// caught. Without these, a silent harness would prove nothing about the plug-in.
#include <gtest/gtest.h>

#include <string>

#include "abi_call.h"

using namespace orvantelle;

extern "C" {
// C linkage keeps the names unmangled, and the 32-bit Windows ABI puts an underscore in front:
// abiSoundSum is _abiSoundSum in the assembly. The empty signatures do not matter, since the
// routines are reached only by address.
void abiSoundSum();
void abiCleansItsArguments();
void abiClobbersEbx();
void abiClobbersEsi();
void abiClobbersEdi();
void abiClobbersEbp();
void abiLeavesTwoOnTheStack();
void abiLeavesOneOnTheStack();
void abiSetsTheDirectionFlag();
void abiChangesTheControlWord();
void abiChangesMxcsr();
void abiLeavesAnInvalidPending();
void abiReturnsOne();
}

namespace orvantelle {

// At entry the return address is at (%esp) and the first slot at 4(%esp). "ret $8" also pops two
// slots, as a stdcall callee would. abiLeavesOneOnTheStack has no ret of its own and runs on into
// the next label's. abiLeavesAnInvalidPending stores the 28-byte x87 environment, sets bit 0 of
// the status word at offset 4 and loads it back; the flag raises nothing until a later waiting x87
// instruction.
asm(R"(
    .text
_abiSoundSum:
    movl 4(%esp), %eax
    addl 8(%esp), %eax
    ret
_abiCleansItsArguments:
    ret $8
_abiClobbersEbx:
    xorl %ebx, %ebx
    ret
_abiClobbersEsi:
    xorl %esi, %esi
    ret
_abiClobbersEdi:
    xorl %edi, %edi
    ret
_abiClobbersEbp:
    xorl %ebp, %ebp
    ret
_abiLeavesTwoOnTheStack:
    fld1
    fld1
    ret
_abiLeavesOneOnTheStack:
    fld1
_abiReturnsNothing:
    ret
_abiSetsTheDirectionFlag:
    std
    ret
_abiChangesTheControlWord:
    pushl $0x037F
    fldcw (%esp)
    addl $4, %esp
    ret
_abiChangesMxcsr:
    pushl $0x1F80
    ldmxcsr (%esp)
    addl $4, %esp
    ret
_abiLeavesAnInvalidPending:
    subl $28, %esp
    fnstenv (%esp)
    orw $1, 4(%esp)
    fldenv (%esp)
    addl $28, %esp
    ret
_abiReturnsOne:
    fld1
    ret
    .globl _abiSoundSum, _abiCleansItsArguments, _abiClobbersEbx, _abiClobbersEsi, _abiClobbersEdi
    .globl _abiClobbersEbp, _abiLeavesTwoOnTheStack, _abiLeavesOneOnTheStack, _abiSetsTheDirectionFlag
    .globl _abiChangesTheControlWord, _abiChangesMxcsr, _abiLeavesAnInvalidPending, _abiReturnsOne
)");

TEST(Harness, PassesASoundRoutineAndReadsItsResults)
{
    const HostFp host{0x1332, 0x1900, "strict"};
    // 40 and 2 land at 4(%esp) and 8(%esp), and their sum comes back in EAX.
    const AbiRecord sum = callAsHost(reinterpret_cast<const void*>(&abiSoundSum), {40, 2}, ResultKind::Int32, host);
    EXPECT_TRUE(sum.faults.empty()) << sum.faults.front();
    EXPECT_EQ(sum.eax, 42u) << "the first slot lies next to the return address";

    // A Double is returned in st(0), so one value left on the x87 stack is right for this kind and
    // must not be reported.
    const AbiRecord one = callAsHost(reinterpret_cast<const void*>(&abiReturnsOne), {}, ResultKind::Double, host);
    EXPECT_TRUE(one.faults.empty()) << one.faults.front();
    EXPECT_EQ(one.st0, 1.0);
}

TEST(Harness, CatchesEveryBreachOfTheContract)
{
    // The kind decides what the x87 stack may hold on return: one value for a Double, none
    // otherwise. The same routine can therefore be sound under one kind and a breach under
    // another, as abiSoundSum is when it is called for a Double.
    struct Case {
        void (*routine)();
        ResultKind kind;
        const char* fault;   // a part of the fault's text
        const char* what;
    };
    const Case cases[] = {
        {abiCleansItsArguments, ResultKind::None, "ESP moved by 8", "a stdcall routine"},
        {abiClobbersEbx, ResultKind::None, "EBX not preserved", "EBX"},
        {abiClobbersEsi, ResultKind::None, "ESI not preserved", "ESI"},
        {abiClobbersEdi, ResultKind::None, "EDI not preserved", "EDI"},
        {abiClobbersEbp, ResultKind::None, "EBP not preserved", "EBP"},
        {abiLeavesTwoOnTheStack, ResultKind::Double, "x87 stack after a Double result", "two values for one Double"},
        {abiLeavesOneOnTheStack, ResultKind::Bool, "x87 stack not empty", "a value beside a Boolean"},
        {reinterpret_cast<void (*)()>(&abiSoundSum), ResultKind::Double, "x87 stack after a Double result",
         "no Double at all"},
        {abiSetsTheDirectionFlag, ResultKind::None, "direction flag", "DF left set"},
        {abiChangesTheControlWord, ResultKind::None, "x87 control word", "the host's control word replaced"},
        {abiChangesMxcsr, ResultKind::None, "MXCSR", "the host's MXCSR replaced"},
        {abiLeavesAnInvalidPending, ResultKind::None, "exception pending", "an unmasked invalid-operation flag"},
    };
    // These settings must differ from what the routines load, 0x037F and 0x1F80, or a replacement
    // could not be noticed. 0x1332 also leaves the invalid-operation exception unmasked (bit 0
    // clear), which the last case needs for its flag to count as pending.
    const HostFp host{0x1332, 0x1900, "strict"};
    for (const Case& c : cases) {
        // Each routine gets the same two slots, 8 bytes, which is the amount that
        // abiCleansItsArguments removes.
        const AbiRecord r = callAsHost(reinterpret_cast<const void*>(c.routine), {1, 2}, c.kind, host);
        bool caught = false;
        // One matching fault is enough. A routine may cause others as well, and those do not fail
        // the case.
        for (const std::string& f : r.faults)
            caught = caught || f.find(c.fault) != std::string::npos;
        EXPECT_TRUE(caught) << c.what << ": no fault containing \"" << c.fault << "\"";
    }
}
}   // namespace orvantelle
