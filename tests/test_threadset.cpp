// The thread set: jobs run on their own threads, and a thread the system refuses is a
// false from Run, never an exception, with nothing of the job left behind.
#include "uThreadSet.h"

#include <gtest/gtest.h>

#include <cerrno>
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

} // namespace
