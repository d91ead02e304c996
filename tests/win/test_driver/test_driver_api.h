#pragma once
// The scriptable test driver: a CCD_Driver.dll that exports AskForExecuteCCDCommand like the
// maker's driver, records every command block it receives and answers from a script that the
// test sets up. Test programs link to it (so it is loaded before the plug-in asks for it, and the
// plug-in's LoadLibrary("CCD_Driver") gets this same module) and call the TD_ functions below.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TEST_DRIVER_BUILD)
#define TD_API __declspec(dllexport)
#else
#define TD_API __declspec(dllimport)
#endif

#define TD_MAX_STRINGS 100

// What ownSlot[i] puts into reply slot i + 1 in place of the plug-in's buffer.
#define TD_OWN_COPY 1           // the driver's own copy of texts[i], or null when texts[i] is null
#define TD_OWN_UNTERMINATED 2   // the bytes of texts[i] without terminator, right before a no-access page
#define TD_OWN_BAD_ADDRESS 3    // the address 0x10, where nothing is ever mapped

// One scripted reply. count goes into reply slot 0 as given (0, negative or above 100 allowed);
// texts[0 .. placed-1] fill reply slots 1..placed. A text is copied into the plug-in's slot buffer
// (at most 1023 bytes), unless ownSlot[i] is non-zero: then the slot's pointer is replaced as
// TD_OWN_... says (any other non-zero value counts as TD_OWN_COPY). A null texts[i] without
// ownSlot[i] leaves that slot's buffer as the plug-in gave it; placed is taken within 0..100. A
// slot whose pointer the plug-in left null is not written.
typedef struct TdReply {
    int32_t count;
    int32_t placed;
    const char* texts[TD_MAX_STRINGS];
    uint8_t ownSlot[TD_MAX_STRINGS];
} TdReply;

// Forgets every script, recording, image and hook. Unscripted commands answer "SUCCES" alone.
TD_API void __cdecl TD_Reset(void);

// Queues a reply for the named command (slot 1 of the command block). Replies for one command
// are used in order; the last one stays in force once the queue is used up.
TD_API void __cdecl TD_QueueReply(const char* command, const TdReply* reply);

// Convenience: queues a reply whose count is the number of texts, texts copied (status first).
TD_API void __cdecl TD_QueueTexts(const char* command, int32_t textCount, const char* const* texts);

// What was received, in order of arrival. The texts are the driver's copies, exact bytes.
TD_API int32_t __cdecl TD_CommandCount(void);
TD_API int32_t __cdecl TD_CommandSlotCount(int32_t command);                 // slot 0 as received
TD_API const char* __cdecl TD_CommandText(int32_t command, int32_t slot);   // slot 1..n; NULL past n
// (A slot received as a null pointer gives NULL from TD_CommandText too; at most 100 slots and
// 1024 bytes of each are recorded.)
TD_API int32_t __cdecl TD_CommandSlotIsNull(int32_t command, int32_t slot); // the slot pointer was null

// The image for "StartReadoutCCD": sampleCount 16-bit samples, stored exactly as given (the test
// exchanges the bytes itself), written to the address that "ImageAddress = " carries. part 0 of
// `parts` equal parts is written during "StartReadoutCCD", the others one per following
// "CCDStatus" exchange. A null address or no image: nothing is written.
TD_API void __cdecl TD_SetImage(const uint16_t* samples, int32_t sampleCount, int32_t parts);
TD_API int32_t __cdecl TD_LastImageAddress(void);   // as parsed from the last "StartReadoutCCD"
TD_API int32_t __cdecl TD_SamplesWritten(void);     // samples written since the last "StartReadoutCCD"
// Before each write the driver checks with VirtualQuery that every byte of that part of the
// image is committed and writable at the address; when not, it writes nothing, says so on
// stderr and counts the refusal here. Not reset by TD_Reset: compare it before and after.
TD_API int32_t __cdecl TD_RefusedWrites(void);

// The floating-point habits of a driver built with another compiler, at the end of every call
// until TD_Reset: MXCSR and the x87 control word left as given, values left on the x87 stack.
typedef struct TdFpLeftovers {
    int32_t setMxcsr;   // non-zero: MXCSR := mxcsr
    uint32_t mxcsr;
    int32_t setControlWord;   // non-zero: x87 control word := controlWord
    uint16_t controlWord;
    int32_t stackValues;   // this many values (0 to 8) pushed and left
} TdFpLeftovers;
TD_API void __cdecl TD_SetFpLeftovers(const TdFpLeftovers* leftovers);   // null: a tidy driver again

// Called after each command has been recorded and before its reply is written.
typedef void(__cdecl* TdHook)(const char* command, void* context);
TD_API void __cdecl TD_SetHook(TdHook hook, void* context);

// A driver that runs a message loop of its own inside a call (one that shows a message box, or
// waits on the network): in the call of `command` that comes after `skip` more of them, once the
// call has done its own work (the image part written) and before it writes its reply, the
// driver dispatches the calling thread's messages for `milliseconds`. The host's handlers then
// run, and may call the plug-in, while that call is in progress. Once; TD_Reset forgets it.
TD_API void __cdecl TD_PumpMessagesIn(const char* command, int32_t skip, int32_t milliseconds);

#ifdef __cplusplus
}
#endif
