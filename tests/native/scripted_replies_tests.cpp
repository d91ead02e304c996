// The reply rule that every scripted fake driver of the tests follows, so that a script means
// the same thing to the native fakes and to the scriptable driver DLL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/scripted_replies.h"

namespace orvantelle {

namespace {

using Replies = ScriptedReplies<std::string>;

// One step of a script: what a test does to the queues.
struct Step {
    enum Kind { Queue, QueueFirst, Replace, Clear } kind;
    const char* command = "CCDStatus";
    std::vector<std::string> replies = {};   // one for Queue and QueueFirst
};

void play(Replies& replies, const std::vector<Step>& script)
{
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Queue:
            replies.queue(step.command, step.replies.at(0));
            break;
        case Step::QueueFirst:
            replies.queueFirst(step.command, step.replies.at(0));
            break;
        case Step::Replace:
            replies.replace(step.command, step.replies.begin(), step.replies.end());
            break;
        case Step::Clear:
            replies.clear();
            break;
        }
    }
}

// What the fake answers to each arrival of "CCDStatus", "-" for nothing queued.
std::string answers(Replies& replies, int arrivals)
{
    std::string out;
    for (int i = 0; i < arrivals; ++i)
        out += replies.next("CCDStatus").value_or("-");
    return out;
}

TEST(ScriptedReplies, InOrderTheLastStaysAndLaterOnesFollowIt)
{
    struct Case {
        const char* why;
        std::vector<Step> script;
        const char* want;   // five arrivals of "CCDStatus"
    };
    const Case cases[] = {
        {"nothing queued", {}, "-----"},
        {"one reply stays in force", {{Step::Queue, "CCDStatus", {"a"}}}, "aaaaa"},
        {"in order, then the last", {{Step::Queue, "CCDStatus", {"a"}}, {Step::Queue, "CCDStatus", {"b"}}}, "abbbb"},
        {"another command's replies are its own",
         {{Step::Queue, "InitExposure", {"x"}}, {Step::Queue, "CCDStatus", {"a"}}},
         "aaaaa"},
        {"queued first comes first",
         {{Step::Queue, "CCDStatus", {"a"}}, {Step::QueueFirst, "CCDStatus", {"b"}}},
         "baaaa"},
        {"a replacement forgets the earlier ones",
         {{Step::Queue, "CCDStatus", {"a"}}, {Step::Replace, "CCDStatus", {"b", "c"}}},
         "bcccc"},
        {"a replacement by nothing leaves nothing", {{Step::Queue, "CCDStatus", {"a"}}, {Step::Replace}}, "-----"},
        {"cleared", {{Step::Queue, "CCDStatus", {"a"}}, {Step::Clear}}, "-----"},
    };
    for (const Case& c : cases) {
        Replies replies;
        play(replies, c.script);
        EXPECT_EQ(answers(replies, 5), c.want) << c.why;
    }
}

TEST(ScriptedReplies, RepliesQueuedOnceTheQueueIsUsedUpComeNextAndStay)
{
    Replies replies;
    replies.queue("CCDStatus", "a");
    EXPECT_EQ(answers(replies, 2), "aa");
    replies.queue("CCDStatus", "b");   // the used-up "a" is not answered again first
    replies.queue("CCDStatus", "c");
    EXPECT_EQ(answers(replies, 3), "bcc");
    replies.queueFirst("CCDStatus", "d");   // before what is still to come: nothing but "d"
    EXPECT_EQ(answers(replies, 2), "dd");
}

}   // namespace
}   // namespace orvantelle
