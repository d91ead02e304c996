#include "asm_time_source.h"

extern "C" {
uint16_t gClockWords[7];
uint32_t gClockCalls;
uint32_t gClockControlWord, gClockMxcsr, gClockStatus, gClockTag;
uint32_t gClockEnvironment[7];
}

namespace orvantelle {

// FNSTENV masks every x87 exception as a side effect: FLDENV puts the environment back as the
// caller had it before anything else runs.
asm(R"(
    .text
    .globl _asmTimeSource
_asmTimeSource:
    fnstcw _gClockControlWord
    stmxcsr _gClockMxcsr
    fnstenv _gClockEnvironment
    fldenv _gClockEnvironment
    pushl %ebx
    movl _gClockEnvironment+4, %ebx
    movl %ebx, _gClockStatus
    movl _gClockEnvironment+8, %ebx
    movl %ebx, _gClockTag
    movw _gClockWords, %bx
    movw %bx, (%eax)
    movw _gClockWords+2, %bx
    movw %bx, (%edx)
    movw _gClockWords+4, %bx
    movw %bx, (%ecx)
    movl 20(%esp), %eax
    movw _gClockWords+6, %bx
    movw %bx, (%eax)
    movl 16(%esp), %eax
    movw _gClockWords+8, %bx
    movw %bx, (%eax)
    movl 12(%esp), %eax
    movw _gClockWords+10, %bx
    movw %bx, (%eax)
    movl 8(%esp), %eax
    movw _gClockWords+12, %bx
    movw %bx, (%eax)
    incl _gClockCalls
    popl %ebx
    ret $16
)");
}   // namespace orvantelle
