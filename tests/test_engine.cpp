// The one engine every transfer of a batch runs on: transfers from many threads share its
// connections, a stop reaches a transfer wherever it waits, the bandwidth holds without a
// callback that sleeps, the stall guard goes by the engine's clock, and the engine ends
// with transfers in flight. Against loopback servers; time is a clock the test moves.
#include "EventLoopWait.h"
#include "LoopbackServer.h"
#include "uHttpClient.h"
#include "uTransferEngine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;
using vorn::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// Time that moves only when the test says so, readable from the engine's thread.
struct TestTime {
    std::atomic<Clock::time_point> now{Clock::time_point()};
    void Advance(std::chrono::milliseconds by) { now = now.load() + by; }
    std::function<Clock::time_point()> Reader() {
        return [this] { return now.load(); };
    }
};

// Keeps a body in memory, counting it as it comes (read from the test's thread).
struct Keep final : vorn::RangeTarget {
    bool BodyBegins(const vorn::BodyPlacement&) override { return true; }
    bool BodyData(const char* data, std::size_t size, qint64) override {
        body.append(data, qsizetype(size));
        received += qint64(size);
        return true;
    }
    QByteArray body;
    std::atomic<qint64> received{0};
};

vorn::HttpSettings OnEngine(std::shared_ptr<vorn::TransferEngine> engine) {
    vorn::HttpSettings settings;
    settings.Group.Engine = std::move(engine);
    return settings;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    QString Url(const char* path) const { return server.BaseUrl() + QLatin1String(path); }

    LoopbackServer server;
};

// Requests made on many threads at once, or one after the other on threads that never
// share a client, ride the engine's connections: at most its cap to the host at once, and
// one connection for requests that never overlap.
TEST_F(EngineTest, TransfersFromManyThreadsShareTheEnginesConnections) {
    const QByteArray body = vorn::test::RandomBytes(200'000, 7);
    server.SetContent("/f.bin", body);
    const struct {
        const char* name;
        int threads;
        bool atOnce;
        int cap;
        int mostConnections;
    } cases[] = {
        {"one after the other, each on its own thread", 5, false, 6, 1},
        {"twelve at once under a cap of two", 12, true, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::EngineOptions options;
        options.MaxHostConnections = c.cap;
        auto engine = std::make_shared<vorn::TransferEngine>(nullptr, options);
        const int before = server.Connections();
        std::vector<QByteArray> got(std::size_t(c.threads));
        std::vector<vorn::HttpOutcome> outs(std::size_t(c.threads));
        const auto fetch = [&](int i) {
            vorn::HttpClient http(OnEngine(engine));
            Keep keep;
            outs[std::size_t(i)] = http.GetRange(Url("/f.bin"), 0, keep);
            got[std::size_t(i)] = keep.body;
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < c.threads; ++i) {
            threads.emplace_back(fetch, i);
            if (!c.atOnce)
                threads.back().join();
        }
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
        for (int i = 0; i < c.threads; ++i) {
            EXPECT_TRUE(outs[std::size_t(i)].Ok()) << outs[std::size_t(i)].Message.toStdString();
            EXPECT_EQ(got[std::size_t(i)], body) << i;
        }
        const int opened = server.Connections() - before;
        EXPECT_GE(opened, 1);
        EXPECT_LE(opened, c.mostConnections);
    }
    // Without an engine each client opens its own: what the engine saves.
    const int before = server.Connections();
    for (int i = 0; i < 3; ++i) {
        vorn::HttpClient http;
        Keep keep;
        EXPECT_TRUE(http.GetRange(Url("/f.bin"), 0, keep).Ok());
    }
    EXPECT_EQ(server.Connections() - before, 3);
}

// A cap of one connection to the host holds the other transfers back until it is raised;
// then the ones that waited go out on new connections, none of them lost.
TEST_F(EngineTest, RaisingTheCapLetsTheWaitingTransfersOut) {
    server.SetContent("/held", QByteArray(1000, 'h'));
    server.SetFault("/held", [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    vorn::EngineOptions options;
    options.MaxHostConnections = 1;
    auto engine = std::make_shared<vorn::TransferEngine>(nullptr, options);
    constexpr int Count = 3;
    std::atomic<bool> stop{false};
    std::atomic<int> stopped{0};
    std::vector<std::thread> transfers;
    for (int i = 0; i < Count; ++i)
        transfers.emplace_back([&] {
            vorn::HttpClient http(OnEngine(engine), [&stop] { return stop.load(); });
            Keep keep;
            if (http.GetRange(Url("/held"), 0, keep).Status == vorn::HttpStatus::Stopped)
                ++stopped;
        });
    ASSERT_TRUE(WaitUntil([&] { return server.CountRequests("GET", "/held") >= 1; }, 10s));
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.CountRequests("GET", "/held"), 1);
    engine->SetMaxHostConnections(Count);
    EXPECT_TRUE(WaitUntil([&] { return server.CountRequests("GET", "/held") == Count; }, 10s));
    EXPECT_EQ(server.Connections(), Count);
    stop = true;
    for (std::thread& t : transfers)
        t.join();
    EXPECT_EQ(stopped, Count);
}

// A stop reaches a transfer from another thread whatever holds it: a server that never
// answers, a body that trickles, the bandwidth that paused it (on a clock that stands
// still, so only the stop can end it).
TEST_F(EngineTest, AStopReachesATransferWhereverItWaits) {
    server.SetContent("/quiet", QByteArray(10'000, 'q'));
    server.SetFault("/quiet", [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    server.SetContent("/slow", QByteArray(1'000'000, 's'));
    server.SetFault("/slow", [](const ServerRequest&) { return ServerFault::Trickle(100, 20ms); });
    server.SetContent("/big", QByteArray(4'000'000, 'b'));
    const struct {
        const char* name;
        const char* path;
        bool paced;
    } cases[] = {
        {"no answer", "/quiet", false},
        {"a trickle", "/slow", false},
        {"paused by the bandwidth", "/big", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestTime time;
        auto budget = std::make_shared<vorn::RateLimit>(64 * 1024, time.Reader());
        auto engine = std::make_shared<vorn::TransferEngine>(
            vorn::MakeMediator(time.Reader(), c.paced ? budget : nullptr));
        vorn::HttpSettings settings = OnEngine(engine);
        if (c.paced)
            settings.Group.Limit = budget;
        std::atomic<bool> stop{false};
        std::atomic<bool> ended{false};
        Keep keep;
        vorn::HttpOutcome out;
        std::thread transfer([&] {
            vorn::HttpClient http(settings, [&stop] { return stop.load(); });
            out = http.GetRange(Url(c.path), 0, keep);
            ended = true;
        });
        const QByteArray path(c.path);
        ASSERT_TRUE(WaitUntil([&] { return server.CountRequests("GET", path) >= 1; }, 10s));
        if (c.paced) { // the budget holds it: one block, and nothing more while time stands
            ASSERT_TRUE(WaitUntil([&] { return keep.received > 0; }, 10s));
        }
        EXPECT_FALSE(ended);
        stop = true;
        engine->Nudge();
        const bool endedInTime = WaitUntil([&] { return ended.load(); }, 10s);
        transfer.join();
        EXPECT_TRUE(endedInTime);
        EXPECT_EQ(out.Status, vorn::HttpStatus::Stopped) << out.Message.toStdString();
        if (c.paced) {
            EXPECT_LT(keep.received, 4'000'000 / 4);
        }
    }
}

// The bandwidth holds as a ratio on the budget's clock: at every step of time the body
// has no more than the rate allows plus one burst and one block, and the whole file comes
// in about its size over the rate. While time stands still the transfer is paused, not
// held in its callback: another request on the same engine is answered meanwhile.
TEST_F(EngineTest, TheBandwidthPausesATransferWithoutHoldingTheEngine) {
    constexpr qint64 Rate = 256 * 1024;
    constexpr qint64 Size = 2 * 1024 * 1024;
    constexpr qint64 Block = 16 * 1024; // the receive buffer under this rate
    constexpr qint64 Burst = Rate / 10; // what the budget lets through at once
    const QByteArray body = vorn::test::RandomBytes(Size, 3);
    server.SetContent("/paced.bin", body);
    server.SetContent("/other.bin", QByteArray(300'000, 'o'));
    TestTime time;
    auto budget = std::make_shared<vorn::RateLimit>(double(Rate), time.Reader());
    auto engine = std::make_shared<vorn::TransferEngine>(vorn::MakeMediator(time.Reader(), budget));
    vorn::HttpSettings settings = OnEngine(engine);
    settings.Group.Limit = budget;

    Keep keep;
    std::atomic<bool> ended{false};
    vorn::HttpOutcome out;
    std::thread transfer([&] {
        vorn::HttpClient http(settings);
        out = http.GetRange(Url("/paced.bin"), 0, keep);
        ended = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return keep.received > 0; }, 10s));
    {
        // Time stands still: the paced transfer waits, and an unpaced one goes through.
        vorn::HttpClient other(OnEngine(engine));
        const auto got = other.Get(Url("/other.bin"));
        EXPECT_TRUE(got.Outcome.Ok()) << got.Outcome.Message.toStdString();
        EXPECT_EQ(got.Body.size(), 300'000);
    }
    EXPECT_LE(keep.received, Burst + 2 * Block);
    EXPECT_FALSE(ended);

    // Then time moves in steps of 100 ms, each waited out until the body has what the rate
    // allows by then (or all of it). Once the whole body is in, time stands still again:
    // the transfer's end takes real time to come back, and a clock that ran on meanwhile
    // would count it as time the rate took.
    qint64 elapsedMs = 0;
    for (int step = 0; step < 400 && !ended && keep.received < Size; ++step) {
        time.Advance(100ms);
        elapsedMs += 100;
        const qint64 allowed = Rate * elapsedMs / 1000;
        WaitUntil([&] { return ended || keep.received >= std::min(Size, allowed); }, 10s);
        ASSERT_LE(keep.received, allowed + Burst + 2 * Block) << elapsedMs << " ms";
    }
    ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, 10s));
    transfer.join();
    EXPECT_TRUE(out.Ok()) << out.Message.toStdString();
    EXPECT_EQ(keep.body, body);
    // The whole file took about its size over the rate: never less than the rate allows.
    EXPECT_GE(elapsedMs, (Size - Burst - 2 * Block) * 1000 / Rate);
    EXPECT_LE(elapsedMs, Size * 1000 / Rate + 200);
}

// A server that takes the request and stays silent, or sends the headers and then nothing,
// stalls the transfer once the engine's clock has gone past the guard's time; while the
// clock stands still the guard judges nothing, however long the silence in real time.
TEST_F(EngineTest, ASilentServerStallsTheTransferOnTheEnginesClock) {
    server.SetContent("/silent", QByteArray(50'000, 's'));
    server.SetFault("/silent", [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    server.SetContent("/headers", QByteArray(50'000, 'h'));
    server.SetFault("/headers", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(1, 60s) : ServerFault{};
    });
    const struct {
        const char* name;
        const char* path;
        bool head;
    } cases[] = {
        {"a HEAD never answered", "/silent", true},
        {"a GET never answered", "/silent", false},
        {"a body that stops after its first byte", "/headers", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestTime time;
        auto engine = std::make_shared<vorn::TransferEngine>(vorn::MakeMediator(time.Reader()));
        vorn::HttpSettings settings = OnEngine(engine);
        settings.Group.StallTime = 2s;
        settings.Group.StallBytes = 1024;
        settings.Group.Now = time.Reader();
        std::atomic<bool> ended{false};
        vorn::HttpOutcome out;
        std::thread transfer([&] {
            vorn::HttpClient http(settings);
            Keep keep;
            out = c.head ? http.Head(Url(c.path)).Outcome : http.GetRange(Url(c.path), 0, keep);
            ended = true;
        });
        const QByteArray path(c.path);
        ASSERT_TRUE(WaitUntil(
            [&] { return server.CountRequests(c.head ? "HEAD" : "GET", path) >= 1; }, 10s));
        EXPECT_FALSE(ended); // the clock has not moved: nothing to judge yet
        // Moved on in steps, so the guard has looked at the transfer within its window.
        WaitUntil(
            [&] {
                time.Advance(250ms);
                return ended.load();
            },
            10s);
        transfer.join();
        EXPECT_EQ(out.Status, vorn::HttpStatus::TimedOut) << out.Message.toStdString();
        EXPECT_EQ(out.Cause, vorn::HttpCause::Stalled);
    }
}

// Ending the engine with transfers in flight ends each one (its Done hears so, once) and
// leaves every handle to its owner, who frees it. The sanitizers' build checks that nothing
// leaks.
TEST_F(EngineTest, TheEngineEndsWithTransfersInFlight) {
    server.SetContent("/quiet", QByteArray(10'000, 'q'));
    server.SetFault("/quiet", [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    constexpr int Count = 4;
    std::vector<CURL*> handles;
    std::vector<std::atomic<int>> dones(Count);
    std::vector<std::atomic<int>> why(Count);
    const QByteArray url = Url("/quiet").toUtf8();
    {
        vorn::TransferEngine engine;
        for (int i = 0; i < Count; ++i) {
            CURL* h = curl_easy_init();
            ASSERT_NE(h, nullptr);
            curl_easy_setopt(h, CURLOPT_URL, url.constData());
            handles.push_back(h);
            vorn::EngineTransfer t;
            t.Handle = h;
            t.Done = [&dones, &why, i](vorn::EngineEnd end) {
                ++dones[std::size_t(i)];
                why[std::size_t(i)] = int(end.Why);
            };
            ASSERT_TRUE(engine.Start(std::move(t)));
        }
        ASSERT_TRUE(WaitUntil([&] { return server.CountRequests("GET", "/quiet") >= Count; }, 10s));
        for (const auto& d : dones)
            EXPECT_EQ(d, 0);
    }
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(dones[std::size_t(i)], 1) << i;
        EXPECT_EQ(why[std::size_t(i)], int(vorn::EngineEnd::By::ShutDown)) << i;
    }
    for (CURL* h : handles)
        curl_easy_cleanup(h);
}

} // namespace
