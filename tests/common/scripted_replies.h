#pragma once
// The rule by which the tests' fake drivers answer from a script: replies queued per command
// name are used in order, and the last one stays in force once the queue is used up; a command
// with none queued gets whatever the fake answers by default. Pure, no Windows header: the
// native fakes and the scriptable test driver (a DLL of its own) compile this same rule.
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace orvantelle {

template <typename Reply>
class ScriptedReplies {
public:
    // After the replies still to come for `command`.
    void queue(const std::string& command, Reply reply) { queues_[command].toCome.push_back(std::move(reply)); }
    // Before them: the next `command` gets this one.
    void queueFirst(const std::string& command, Reply reply) { queues_[command].toCome.push_front(std::move(reply)); }
    // In place of every reply queued for `command` so far, the one in force included.
    void replace(const std::string& command, std::initializer_list<Reply> replies)
    {
        replace(command, replies.begin(), replies.end());
    }
    template <typename Iterator>
    void replace(const std::string& command, Iterator first, Iterator last)
    {
        queues_[command] = Queue{std::deque<Reply>(first, last), std::nullopt};
    }
    void clear() { queues_.clear(); }

    // The reply to this arrival of `command`, or nothing when none was ever queued for it.
    std::optional<Reply> next(const std::string& command)
    {
        const auto it = queues_.find(command);
        if (it == queues_.end())
            return std::nullopt;
        Queue& q = it->second;
        if (!q.toCome.empty()) {
            q.inForce = std::move(q.toCome.front());
            q.toCome.pop_front();
        }
        return q.inForce;
    }

private:
    struct Queue {
        std::deque<Reply> toCome;
        std::optional<Reply> inForce;   // the last one used: it stays until another is queued
    };
    std::map<std::string, Queue> queues_;
};
}   // namespace orvantelle
