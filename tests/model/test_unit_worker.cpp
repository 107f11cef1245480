// The worker thread of a task unit: a Start during a pass keeps the run going instead of
// starting a second thread, a stop made in a pass ends the calls or only the run by the
// worker's choice and never waits for itself, a later Start waits for the thread still in its
// pass, a thread that ignores its stop is given up within the bound, and a worker out of
// service starts nothing.
#include "drivers/model/UnitWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// What the bodies did, in order.
struct Journal {
    std::mutex lock;
    Texts entries;

    void Add(const std::string &text)
    {
        std::lock_guard<std::mutex> lk(lock);
        entries.push_back(text);
    }
    Texts Entries()
    {
        std::lock_guard<std::mutex> lk(lock);
        return entries;
    }
};

// A gate a body waits at (bounded, so a failed test does not hang).
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    bool Pass() const { return opened.wait_for(10s) == std::future_status::ready; }
};

} // namespace

TEST(UnitWorker, AStartDuringAPassKeepsTheRunGoingForAnotherPass)
{
    auto journal = std::make_shared<Journal>();
    CUnitWorker worker(5000);
    std::promise<void> inPass, ended;
    Gate release;
    auto run = std::make_shared<CUnitRun>();
    ASSERT_TRUE(worker.Start(run, [&, run] {
        int passes = 0;
        while (worker.BeginPass(*run)) {
            if (++passes == 1) {
                inPass.set_value();
                release.Pass();
            }
            journal->Add("pass");
            if (worker.EndIdle(*run)) break;
        }
        ended.set_value();
    }));
    inPass.get_future().wait();
    EXPECT_TRUE(worker.Start(std::make_shared<CUnitRun>(), [journal] { journal->Add("second"); }))
        << "a run goes on: it is kicked";
    EXPECT_TRUE(worker.IsRunning());
    release.open.set_value();
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    worker.Stop();
    EXPECT_EQ(journal->Entries(), (Texts{"pass", "pass"})) << "one thread, one more pass";
    EXPECT_FALSE(worker.IsRunning());
}

TEST(UnitWorker, AStopMadeInAPassNeverWaitsForItsOwnThread)
{
    struct Row {
        CUnitWorker::OwnStop own;
        bool callsEnd; // the run's calling unit is stopped
    };
    for (const Row row : {Row{CUnitWorker::OwnStop::EndsCalls, true},
                          Row{CUnitWorker::OwnStop::AfterPass, false}}) {
        SCOPED_TRACE(row.callsEnd ? "EndsCalls" : "AfterPass");
        CUnitWorker worker(5000, row.own);
        std::promise<void> ended;
        auto run = std::make_shared<CUnitRun>();
        bool stopAsked = false, ending = false, restarted = true, nextPass = true;
        ASSERT_TRUE(worker.Start(run, [&, run] {
            worker.BeginPass(*run);
            worker.Stop(); // returns at once: the thread cannot wait for itself
            stopAsked = run->StopAsked();
            ending = run->Ending();
            restarted = worker.Start(std::make_shared<CUnitRun>(), [] {});
            nextPass = worker.BeginPass(*run);
            ended.set_value();
        }));
        ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
        worker.Stop();
        EXPECT_EQ(stopAsked, row.callsEnd);
        EXPECT_TRUE(ending);
        // A thread whose calls were ended is given up and may start its successor; one that
        // only ends after its pass cannot start itself again.
        EXPECT_EQ(restarted, row.callsEnd);
        EXPECT_FALSE(nextPass);
        EXPECT_FALSE(worker.IsRunning());
    }
}

TEST(UnitWorker, AStartWaitsForTheThreadStillInThePassThatEndedItsRun)
{
    auto journal = std::make_shared<Journal>();
    CUnitWorker worker(5000, CUnitWorker::OwnStop::AfterPass);
    std::promise<void> stopped;
    Gate release;
    auto first = std::make_shared<CUnitRun>();
    ASSERT_TRUE(worker.Start(first, [&, first] {
        worker.BeginPass(*first);
        worker.Stop();
        stopped.set_value();
        release.Pass();
        journal->Add("first ends");
    }));
    stopped.get_future().wait();
    std::promise<void> secondRan;
    auto second = std::make_shared<CUnitRun>();
    auto starting = std::async(std::launch::async, [&] {
        return worker.Start(second, [&, journal] {
            journal->Add("second begins");
            secondRan.set_value();
        });
    });
    auto ran = secondRan.get_future();
    // Correct code never lets the second begin here; a short look is enough to catch one that does.
    EXPECT_NE(ran.wait_for(100ms), std::future_status::ready) << "the first is still in its pass";
    release.open.set_value();
    ASSERT_EQ(starting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(starting.get());
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
    worker.Stop();
    EXPECT_EQ(journal->Entries(), (Texts{"first ends", "second begins"}))
        << "two threads never run the passes at once";
}

TEST(UnitWorker, AStopEndsTheWaitBetweenPassesAndGivesUpAThreadThatDoesNotEnd)
{
    CUnitWorker worker(50);
    auto waiting = std::make_shared<CUnitRun>();
    std::promise<bool> idle;
    ASSERT_TRUE(worker.Start(waiting, [&, waiting] { idle.set_value(waiting->Idle(60000)); }));
    worker.Stop();
    auto woke = idle.get_future();
    ASSERT_EQ(woke.wait_for(0s), std::future_status::ready) << "the stop waited for the end";
    EXPECT_FALSE(woke.get()) << "the run is to end";

    // A thread deaf to its stop: the stop returns after the bound, and the next Start does
    // not wait for it.
    auto gate = std::make_shared<Gate>();
    auto done = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(worker.Start(std::make_shared<CUnitRun>(), [gate, done] {
        gate->Pass();
        done->set_value();
    }));
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
    std::promise<void> next;
    ASSERT_TRUE(worker.Start(std::make_shared<CUnitRun>(), [&] { next.set_value(); }));
    EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
    worker.Stop();
    gate->open.set_value();
    EXPECT_EQ(done->get_future().wait_for(10s), std::future_status::ready);

    worker.ShutDown();
    EXPECT_FALSE(worker.Start(std::make_shared<CUnitRun>(), [] {})) << "out of service";
}
