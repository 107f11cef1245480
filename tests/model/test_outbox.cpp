// The outbox of calls left for after a lock: made in the order they were told, by one thread
// at a time, what a call tells made after it returns, and a call that throws leaving the rest
// to the next flush.
#include "drivers/model/Outbox.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the calls did, in order, and on which thread.
struct Journal {
    std::mutex lock;
    std::vector<std::string> entries;
    std::vector<std::thread::id> threads;

    COutbox::Call Entry(const std::string &text)
    {
        return [this, text] {
            std::lock_guard<std::mutex> lk(lock);
            entries.push_back(text);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

using Texts = std::vector<std::string>;

} // namespace

TEST(Outbox, CallsAreMadeInTheirOrderAndWhatACallTellsAfterIt)
{
    Journal journal;
    COutbox out;
    out.Tell(journal.Entry("a"));
    out.Tell([&] {
        journal.Entry("b")();
        // A call back into the object: what it causes is told, and made after this returns.
        out.Tell(journal.Entry("d"));
        out.Flush();
        journal.Entry("b done")();
    });
    out.Tell(journal.Entry("c"));
    EXPECT_TRUE(journal.entries.empty()) << "nothing is made before the flush";
    out.Flush();
    EXPECT_EQ(journal.entries, (Texts{"a", "b", "b done", "c", "d"}));
    out.Flush();
    EXPECT_EQ(journal.entries.size(), 5u) << "each call is made once";
}

TEST(Outbox, AThreadFlushingMakesTheCallsOfAnotherAfterItsOwn)
{
    Journal journal;
    COutbox out;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    out.Tell([&] {
        entered.set_value();
        released.wait();
        journal.Entry("first")();
    });
    std::thread first([&] { out.Flush(); });
    entered.get_future().wait();

    out.Tell(journal.Entry("second"));
    out.Flush(); // the first thread is making calls: it makes this one too
    EXPECT_TRUE(journal.entries.empty()) << "the second flush makes nothing itself";
    release.set_value();
    first.join();
    EXPECT_EQ(journal.entries, (Texts{"first", "second"}));
    EXPECT_EQ(journal.threads[1], journal.threads[0]) << "made by the thread that was flushing";
}

TEST(Outbox, ACallThatThrowsLeavesTheRestToTheNextFlush)
{
    Journal journal;
    COutbox out;
    out.Tell([] { throw std::runtime_error("callback failed"); });
    out.Tell(journal.Entry("after"));
    EXPECT_THROW(out.Flush(), std::runtime_error);
    EXPECT_TRUE(journal.entries.empty());
    out.Flush();
    EXPECT_EQ(journal.entries, (Texts{"after"})) << "the outbox is not left stuck";
}
