// The reply rule that every scripted fake driver of the tests follows, so that a script means
// the same thing to the native fakes and to the scriptable driver DLL.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/common/scripted_replies.h"

namespace {

using Replies = ScriptedReplies<std::string>;

// What the fake answers to each arrival of the command, "-" for nothing queued.
std::string answers(Replies& replies, const std::string& command, int arrivals)
{
    std::string out;
    for (int i = 0; i < arrivals; ++i)
        out += replies.next(command).value_or("-");
    return out;
}

TEST(ScriptedReplies, InOrderTheLastStaysAndLaterOnesFollowIt)
{
    struct Case {
        const char* why;
        void (*script)(Replies&);
        const char* want;   // five arrivals of "CCDStatus"
    };
    const Case cases[] = {
        {"nothing queued", [](Replies&) {}, "-----"},
        {"one reply stays in force", [](Replies& r) { r.queue("CCDStatus", "a"); }, "aaaaa"},
        {"in order, then the last", [](Replies& r) { r.queue("CCDStatus", "a"); r.queue("CCDStatus", "b"); }, "abbbb"},
        {"another command's replies are its own",
         [](Replies& r) { r.queue("InitExposure", "x"); r.queue("CCDStatus", "a"); }, "aaaaa"},
        {"queued first comes first", [](Replies& r) { r.queue("CCDStatus", "a"); r.queueFirst("CCDStatus", "b"); },
         "baaaa"},
        {"a replacement forgets the earlier ones",
         [](Replies& r) { r.queue("CCDStatus", "a"); r.replace("CCDStatus", {"b", "c"}); }, "bcccc"},
        {"a replacement by nothing leaves nothing", [](Replies& r) { r.queue("CCDStatus", "a"); r.replace("CCDStatus", {}); },
         "-----"},
        {"cleared", [](Replies& r) { r.queue("CCDStatus", "a"); r.clear(); }, "-----"},
    };
    for (const Case& c : cases) {
        Replies replies;
        c.script(replies);
        EXPECT_EQ(answers(replies, "CCDStatus", 5), c.want) << c.why;
    }
}

TEST(ScriptedReplies, RepliesQueuedOnceTheQueueIsUsedUpComeNextAndStay)
{
    Replies replies;
    replies.queue("CCDStatus", "a");
    EXPECT_EQ(answers(replies, "CCDStatus", 2), "aa");
    replies.queue("CCDStatus", "b");   // the used-up "a" is not answered again first
    replies.queue("CCDStatus", "c");
    EXPECT_EQ(answers(replies, "CCDStatus", 3), "bcc");
    replies.queueFirst("CCDStatus", "d");   // before what is still to come: nothing but "d"
    EXPECT_EQ(answers(replies, "CCDStatus", 2), "dd");
}

} // namespace
