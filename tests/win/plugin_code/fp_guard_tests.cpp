// The floating-point guards as the plug-in holds them, in this program's own process: the
// plug-in's settings inside, the host's exactly back after, the host's own code under its own
// settings, and each thread's guards in a slot of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <sstream>
#include <vector>

#include "abi_call.h"
#include "common/fp_guard.h"
#include "fp_seen.h"

namespace orvantelle {

TEST(FpGuardTest, PluginSettingsInsideAndTheHostsExactlyBackAfter)
{
    Seen inside{}, after{};
    {
        AsHost host(kStrictHost);
        {
            FpGuard guard;
            inside = now();
        }
        after = now();
    }
    EXPECT_EQ(inside, kPluginSeen);
    EXPECT_EQ(after, kStrictSeen);
}

TEST(FpGuardTest, FlagsRaisedInsideDoNotFireUnderTheHostsControlWord)
{
    uint16_t status = 0;
    Seen after{};
    {
        AsHost host(kStrictHost);
        {
            FpGuard guard;
            // 0/0 on the x87 and an ordered SSE comparison with a NaN: both raise invalid
            // operation, masked here.
            asm volatile("fldz\n\tfldz\n\tfdivrp\n\tfstp %%st(0)" : : : "st", "st(1)");
            const double nan = __builtin_nan("");
            asm volatile("comisd %0, %0" : : "x"(nan) : "cc");
        }
        asm volatile("fnstsw %0" : "=m"(status));
        after = now();
    }
    EXPECT_EQ(status & 0x3F, 0) << "x87 flags left for the host's unmasked control word to fire";
    EXPECT_EQ(after, kStrictSeen) << "the host's MXCSR comes back with its own flags only";
}

TEST(FpGuardTest, HostCodeRunsUnderTheHostsSettingsInsideAnExport)
{
    Seen inScope{}, nestedInside{}, inScopeAfterNested{}, afterScope{}, after{};
    {
        AsHost host(kStrictHost);
        {
            FpGuard exportGuard;
            {
                HostFpScope callback;
                inScope = now();
                {
                    FpGuard nestedExport;   // the host's code calls an export meanwhile
                    nestedInside = now();
                }
                inScopeAfterNested = now();
            }
            afterScope = now();
        }
        after = now();
    }
    EXPECT_EQ(inScope, kStrictSeen);
    EXPECT_EQ(nestedInside, kPluginSeen);
    EXPECT_EQ(inScopeAfterNested, kStrictSeen);
    EXPECT_EQ(afterScope, kPluginSeen);
    EXPECT_EQ(after, kStrictSeen);
}

TEST(FpGuardTest, WhatTheHostsOwnCodeSetsIsWhatTheHostGetsBack)
{
    Seen after{};
    {
        AsHost host(kStrictHost);
        {
            FpGuard exportGuard;
            HostFpScope callback;
            loadControlWord(0x027F);   // the host's code changes its settings for itself
            loadMxcsr(0x1F80);
        }
        after = now();
    }
    EXPECT_EQ(after, (Seen{controlWordAsReadBack(0x027F), 0x1F80}));
}

// A driver that returned with every exception unmasked left those settings in force when the
// host's code is called next: after the host's code the plug-in's own come back, never the
// driver's, and the x87 stack is empty.
TEST(FpGuardTest, ScopeNeverTakesBackWhatADriverLeft)
{
    Seen inScope{}, afterScope{};
    uint16_t environment[14] = {};
    {
        AsHost host(kStrictHost);
        {
            FpGuard exportGuard;
            loadControlWord(0x1332);   // the driver's leftovers
            loadMxcsr(0x0000);
            asm volatile("fld1\n\tfld1");
            {
                HostFpScope callback;
                inScope = now();
            }
            afterScope = now();
            asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(environment) : "m"(kPluginFpSettings.x87ControlWord));
        }
    }
    EXPECT_EQ(inScope, kStrictSeen) << "the host's code runs under the host's settings";
    EXPECT_EQ(afterScope, kPluginSeen) << "the driver's settings came back after the host's code";
    EXPECT_EQ(environment[4], 0xFFFF) << "x87 tag word: the driver's values are still on the stack";
}

// The configuration window's message box runs inside its modal loop: the inner scope finds the
// host's settings in force and leaves them so for the rest of the outer one.
TEST(FpGuardTest, ScopeInsideAnotherOfTheSameExport)
{
    Seen inner{}, betweenScopes{}, afterOuter{};
    {
        AsHost host(kStrictHost);
        {
            FpGuard exportGuard;
            {
                HostFpScope modalLoop;
                {
                    HostFpScope messageBox;
                    inner = now();
                }
                betweenScopes = now();
            }
            afterOuter = now();
        }
    }
    EXPECT_EQ(inner, kStrictSeen);
    EXPECT_EQ(betweenScopes, kStrictSeen) << "the inner scope put the plug-in's settings back too early";
    EXPECT_EQ(afterOuter, kPluginSeen);
}

TEST(FpGuardTest, ScopeOutsideAnyExportChangesNothing)
{
    Seen inScope{};
    {
        AsHost host(kStrictHost);
        HostFpScope callback;
        inScope = now();
    }
    EXPECT_EQ(inScope, kStrictSeen);
}

namespace {
struct OtherThread {
    FpGuard* innermostAtStart = reinterpret_cast<FpGuard*>(1);
    FpGuard* innermostInOwnGuard = nullptr;
    FpGuard* ownGuard = nullptr;
};

DWORD WINAPI guardOnAnotherThread(void* context)
{
    auto* seen = static_cast<OtherThread*>(context);
    seen->innermostAtStart = innermostFpGuard();
    FpGuard guard;
    seen->ownGuard = &guard;
    seen->innermostInOwnGuard = innermostFpGuard();
    return 0;
}
}   // namespace

// A host that calls from two threads: a guard held on one is never found on the other (its
// outer guard would be a frame of another stack), and the other's guards leave this one's be.
TEST(FpGuardTest, EachThreadHasItsOwnInnermostGuard)
{
    ASSERT_TRUE(fpGuardSlotIsPerThread()) << "the process had a TLS index to give";
    FpGuard mine;
    ASSERT_EQ(innermostFpGuard(), &mine);
    OtherThread seen;
    HANDLE thread = CreateThread(nullptr, 0, guardOnAnotherThread, &seen, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(seen.innermostAtStart, nullptr) << "the other thread found this thread's guard";
    EXPECT_EQ(seen.innermostInOwnGuard, seen.ownGuard);
    EXPECT_EQ(innermostFpGuard(), &mine) << "the other thread's guard replaced this thread's";
}
}   // namespace orvantelle
