#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PAL/qelSharedMutex.h"

using namespace std::chrono_literals;

namespace {

// Fails the test instead of hanging when the lock deadlocks.
bool Finishes(std::future<void>& done) { return done.wait_for(30s) == std::future_status::ready; }

}  // namespace

TEST(QelSharedMutex, ReadersShareAndAWriterExcludesEveryone) {
    QelSharedMutex lock;
    {
        std::shared_lock first(lock);
        auto second = std::async(std::launch::async, [&] { std::shared_lock again(lock); });
        EXPECT_TRUE(Finishes(second)) << "a second reader waited for the first";
    }
    std::unique_lock writer(lock);
    std::atomic<bool> entered{false};
    auto reader = std::async(std::launch::async, [&] {
        std::shared_lock shared(lock);
        entered = true;
    });
    auto other = std::async(std::launch::async, [&] {
        std::unique_lock exclusive(lock);
        entered = true;
    });
    EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
    EXPECT_FALSE(entered);
    writer.unlock();
    EXPECT_TRUE(Finishes(reader)) << "the reader was not woken";
    EXPECT_TRUE(Finishes(other)) << "the second writer was not woken";
    EXPECT_TRUE(entered);
}

// A writer that waits for a reader does not hold back the next reader: with
// a lock that does, the reader that the first one waits for never comes in.
TEST(QelSharedMutex, AWaitingWriterDoesNotHoldBackReaders) {
    QelSharedMutex lock;
    std::shared_lock first(lock);
    std::atomic<bool> writerStarted{false};
    auto writer = std::async(std::launch::async, [&] {
        writerStarted = true;
        std::unique_lock exclusive(lock);
    });
    while (!writerStarted) std::this_thread::yield();
    std::this_thread::sleep_for(10ms);  // lets the writer reach its wait
    auto reader = std::async(std::launch::async, [&] { std::shared_lock shared(lock); });
    EXPECT_TRUE(Finishes(reader)) << "a waiting writer held back a reader";
    EXPECT_EQ(writer.wait_for(0s), std::future_status::timeout) << "the writer came in beside a reader";
    first.unlock();
    EXPECT_TRUE(Finishes(writer)) << "the writer was not woken when the last reader left";
}

// Readers check an invariant that writers break only inside the lock.
TEST(QelSharedMutex, ReadersNeverSeeAWriteHalfDone) {
    QelSharedMutex lock;
    long a = 0;
    long b = 0;
    std::atomic<long> torn{0};
    std::atomic<int> writersDone{0};
    constexpr int kWriters = 2;
    constexpr int kWrites = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i) {
                std::unique_lock exclusive(lock);
                ++a;
                ++b;
            }
            ++writersDone;
        });
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&] {
            while (writersDone.load() < kWriters) {
                std::shared_lock shared(lock);
                if (a != b) ++torn;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, kWriters * kWrites);
    EXPECT_EQ(b, kWriters * kWrites);
}
