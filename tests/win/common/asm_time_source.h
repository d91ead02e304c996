#pragma once
// The host's time source written in assembly (asm_time_source.cpp), so that it depends on
// nothing the compiler assumes about the convention: it takes the year, month and day addresses
// from EAX, EDX and ECX and the hour, minute, second and millisecond addresses from the four
// stack words (pushed in that order, so the millisecond's lies next to the return address),
// stores gClockWords through them and removes the four words itself. Before that it records the
// floating-point state it was called in. A test program that uses it compiles the .cpp in.
#include <cstdint>

extern "C" {
extern uint16_t gClockWords[7];   // year, month, day, hour, minute, second, millisecond
extern uint32_t gClockCalls;
// At the last call: the x87 control word, MXCSR, the x87 status and tag words, and the whole
// x87 environment as FNSTENV stores it.
extern uint32_t gClockControlWord, gClockMxcsr, gClockStatus, gClockTag;
extern uint32_t gClockEnvironment[7];
void asmTimeSource();
}
