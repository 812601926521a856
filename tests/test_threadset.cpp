// The thread set: jobs run on their own threads, and a thread the system refuses is a
// false from Run, never an exception, with nothing of the job left behind. The worker
// pool: never more workers than its size, every job run or dropped exactly once, and a
// queue that outlives a refused thread.
#include "EventLoopWait.h"
#include "uThreadSet.h"
#include "uWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace {

using vorn::ThreadSet;
using vorn::ThreadStarter;

TEST(ThreadSet, RunsEveryJobAndJoinsThemAll) {
    std::atomic<int> ran{0};
    {
        ThreadSet set;
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(set.Run([&] { ++ran; }));
        set.JoinAll();
        EXPECT_EQ(ran, 20);
        ASSERT_TRUE(set.Run([&] { ++ran; }));
    } // the destructor joins the last one
    EXPECT_EQ(ran, 21);
}

// Every way a starter can refuse: the job is not run, what it holds is freed at once,
// and the set goes on starting later jobs.
TEST(ThreadSet, ARefusedThreadIsFalseAndLaterJobsRun) {
    const struct {
        const char* name;
        ThreadStarter refuse;
    } cases[] = {
        {"system refuses",
         [](std::function<void()>) -> std::thread {
             throw std::system_error(EAGAIN, std::generic_category(), "no thread");
         }},
        {"no memory", [](std::function<void()>) -> std::thread { throw std::bad_alloc(); }},
        {"no thread handed back", [](std::function<void()>) { return std::thread(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadSet set(c.refuse);
        auto held = std::make_shared<int>(7);
        std::atomic<int> ran{0};
        EXPECT_FALSE(set.Run([&ran, held] { ++ran; }));
        EXPECT_EQ(held.use_count(), 1) << "the refused job is not kept";
        set.JoinAll();
        EXPECT_EQ(ran, 0);

        set.SetThreadStarter(vorn::DefaultThreadStarter());
        EXPECT_TRUE(set.Run([&ran, held] { ++ran; }));
        EXPECT_TRUE(set.Run([&ran] { ++ran; }));
        set.JoinAll();
        EXPECT_EQ(ran, 2);
        EXPECT_EQ(held.use_count(), 1);
    }
}

// Refusals in the middle of a run of starts: exactly the accepted jobs run, each once.
TEST(ThreadSet, OnlyTheRefusedStartsAreLost) {
    int calls = 0;
    ThreadSet set([&calls](std::function<void()> job) {
        if (++calls % 3 == 0)
            throw std::system_error(EAGAIN, std::generic_category());
        return std::thread(std::move(job));
    });
    std::vector<std::atomic<int>> runs(9);
    std::vector<bool> accepted;
    for (std::size_t i = 0; i < runs.size(); ++i)
        accepted.push_back(set.Run([&runs, i] { ++runs[i]; }));
    set.JoinAll();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(accepted[i], (i + 1) % 3 != 0) << i;
        EXPECT_EQ(runs[i], accepted[i] ? 1 : 0) << i;
    }
}

using vorn::WorkerPool;

// Jobs that hold their worker until the test lets them go.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    void Pass() {
        const int now = ++running;
        int most = mostAtOnce;
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
    }
};

TEST(WorkerPool, NeverMoreWorkersThanItsSizeAndEveryJobRunsOnce) {
    Gate gate;
    std::atomic<int> made{0};
    std::vector<std::atomic<int>> runs(20);
    {
        WorkerPool pool(3, [&](std::function<void()> work) {
            ++made;
            return std::thread(std::move(work));
        });
        for (std::size_t i = 0; i < runs.size(); ++i)
            EXPECT_TRUE(pool.Run([&, i](bool run) {
                if (run) {
                    gate.Pass();
                    ++runs[i];
                }
            }));
        ASSERT_TRUE(vorn::WaitUntil([&] { return gate.running == 3; }));
        EXPECT_EQ(pool.Workers(), 3u);
        gate.open = true;
        ASSERT_TRUE(vorn::WaitUntil([&] {
            int sum = 0;
            for (const auto& r : runs)
                sum += r;
            return sum == int(runs.size());
        }));
        // Idle workers take the next jobs: no new thread.
        std::atomic<int> later{0};
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(pool.Run([&](bool run) { later += run ? 1 : 0; }));
        ASSERT_TRUE(vorn::WaitUntil([&] { return later == 10; }));
    }
    EXPECT_EQ(made, 3);
    EXPECT_EQ(gate.mostAtOnce, 3);
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i], 1) << i;
}

// A refused thread loses no job: it waits in the queue until Grow gets a worker.
TEST(WorkerPool, JobsWaitForARefusedThreadUntilGrowGetsOne) {
    std::atomic<bool> refuse{true};
    WorkerPool pool(2, [&](std::function<void()> work) {
        if (refuse)
            throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        return std::thread(std::move(work));
    });
    std::atomic<int> ran{0};
    EXPECT_FALSE(pool.Run([&](bool run) { ran += run ? 1 : 0; }));
    EXPECT_FALSE(pool.Run([&](bool run) { ran += run ? 1 : 0; }));
    EXPECT_FALSE(pool.Grow());
    EXPECT_EQ(pool.Workers(), 0u);
    EXPECT_EQ(ran, 0);
    refuse = false;
    EXPECT_TRUE(pool.Grow());
    ASSERT_TRUE(vorn::WaitUntil([&] { return ran == 2; }));
    EXPECT_TRUE(pool.Grow()) << "nothing waits";
}

// Dropped jobs are told so on the caller's thread, in order, and the running one ends
// in its own time.
TEST(WorkerPool, DroppedJobsAreCalledWithFalseInOrder) {
    Gate gate;
    WorkerPool pool(1);
    std::atomic<bool> firstRan{false};
    ASSERT_TRUE(pool.Run([&](bool run) {
        if (run) {
            gate.Pass();
            firstRan = true;
        }
    }));
    ASSERT_TRUE(vorn::WaitUntil([&] { return gate.running == 1; }));
    std::vector<int> dropped;
    const auto caller = std::this_thread::get_id();
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(pool.Run([&, i](bool run) {
            EXPECT_FALSE(run);
            EXPECT_EQ(std::this_thread::get_id(), caller);
            dropped.push_back(i);
        }));
    pool.DropQueued();
    EXPECT_EQ(dropped, (std::vector<int>{1, 2, 3}));
    gate.open = true;
    pool.JoinAll();
    EXPECT_TRUE(firstRan);
}

} // namespace
