#include "board/link/input_queue.h"

#include <string>

namespace kelmo {

bool InputQueue::pump(std::chrono::microseconds wait)
{
    if (gone_) return false;
    timed_out_ = false;
    IdleWait *idle = wait.count() > 0 && count_ < kCapacity ? link_.idle_wait() : nullptr;
    if (idle != nullptr) {
        const IdleWait::Ended ended = idle->wait_idle(wait);
        if (ended == IdleWait::Ended::time_up) {
            just_waited_ = timed_out_ = true;
            return true;
        }
        if (ended == IdleWait::Ended::ready) wait = std::chrono::microseconds(0);
    }
    std::string arrived;
    if (!link_.receive(arrived, kCapacity - count_, wait)) gone_ = true;
    append(arrived);
    just_waited_ = wait.count() > 0 && arrived.empty() && !gone_;
    return !gone_;
}

void InputQueue::append(const std::string &bytes)
{
    for (char c : bytes) {
        if (count_ == kCapacity) return;  // the link was asked for no more
        ring_[(head_ + count_) % kCapacity] = c;
        ++count_;
    }
}

bool InputQueue::take(char &c)
{
    c = 0;
    if (count_ == 0 && just_waited_) {
        just_waited_ = false;
        return false;
    }
    just_waited_ = false;
    if (count_ == 0) pump(std::chrono::microseconds(0));
    if (count_ == 0) return false;
    c = ring_[head_];
    head_ = --count_ == 0 ? 0 : (head_ + 1) % kCapacity;
    return true;
}

char InputQueue::poll()
{
    char c = 0;
    take(c);
    return c;
}

}  // namespace kelmo
