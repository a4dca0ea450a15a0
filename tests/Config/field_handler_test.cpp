/*
 * Checks that field handler names become small integer indexes that stay fixed, and that a channel
 * stores its handler by name together with parameters. The table hands out indexes in order of
 * first use and returns the known index for a name seen before. Threads that each fetch the table
 * from one container must agree on the indexes. The channel tests also cover the type bits, the
 * data point ids and how a channel drops out of its collection.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelFieldHandler.h"

TEST(FieldHandlerTable, AppendsOnceAndKeepsViews) {
    QelFieldHandlerTable table;
    EXPECT_EQ(table.IndexOf(""), -1);
    EXPECT_EQ(table.IndexOf("knx"), 0);
    const std::string_view first = table.NameAt(0);
    EXPECT_EQ(table.IndexOf("tov"), 1);
    EXPECT_EQ(table.IndexOf("knx"), 0);
    EXPECT_EQ(table.IndexOf("KNX"), 2) << "exact comparison";
    // The explicit length 5 keeps the zero byte inside the name; built from the literal alone, the
    // view would end at "knx" and find index 0.
    EXPECT_EQ(table.IndexOf(std::string_view("knx\0x", 5)), 3) << "same bytes and the same length";
    for (int i = 0; i < 5000; ++i) table.IndexOf(fmt::format("handler {}", i));
    EXPECT_EQ(first.data(), table.NameAt(0).data()) << "names never move";
    EXPECT_EQ(first, "knx");
    EXPECT_EQ(table.NameAt(-1), "");
    EXPECT_EQ(table.NameAt(static_cast<int>(table.Size())), "");
}

TEST(FieldHandlerTable, ConcurrentNamesGetOneIndexEach) {
    QelDomContainer container;
    constexpr int kThreads = 8;
    constexpr int kNames = 200;
    std::vector<std::vector<int>> indexes(kThreads, std::vector<int>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto table = container.GetFieldHandlerTable_ptr();
            for (int i = 0; i < kNames; ++i) {
                // Thread t starts at t * 37, so thread 3 begins with name 111 and wraps at 200:
                // each thread uses the whole set, but in a shifted order.
                const int n = (i + t * 37) % kNames;
                indexes[t][n] = table->IndexOf(fmt::format("h{}", n));
                EXPECT_EQ(table->NameAt(indexes[t][n]), fmt::format("h{}", n));
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(container.GetFieldHandlerTable_ptr()->Size(), static_cast<std::size_t>(kNames));
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(indexes[t], indexes[0]);
}

TEST(ChannelShell, OwnFieldHandlerAndDataPoints) {
    QelDomContainer container;
    QelChannel channel(QelObjectHandler::Unregistered, container, "Channel", 0);
    EXPECT_EQ(channel.GetType(), 0x21u);
    EXPECT_TRUE(channel.IsTypeOf(0x1));
    // 0x21 shares bit 0x1 with 0x41 but lacks 0x40; one common bit is not enough.
    EXPECT_FALSE(channel.IsTypeOf(0x41));

    EXPECT_EQ(channel.GetFieldHandler(), "");
    // Parameters are refused while no handler is set.
    EXPECT_FALSE(channel.SetFieldHandlerParams({{"a", "1"}}));
    channel.SetFieldHandler("knx");
    EXPECT_EQ(channel.GetFieldHandler(), "knx");
    EXPECT_TRUE(channel.SetFieldHandlerParams({{"a", "1"}}));
    EXPECT_EQ(channel.GetFieldHandlerParams(), (QelFieldHandlerParams{{"a", "1"}}));
    channel.SetFieldHandler("");
    EXPECT_EQ(channel.GetFieldHandler(), "");

    channel.GetDataPointIds().Add(1001);
    channel.GetDataPointIds().Add(1002);
    EXPECT_EQ(channel.GetDataPointIds().GetIds(), (std::vector<DWORD>{1001, 1002}));
    EXPECT_TRUE(QelChannel::HandleChannelLogic(1001, QELVALUE()));
}

TEST(ChannelShell, LeavesRootCollectionFour) {
    QelDomContainer container;
    QelEnum channels(QelObjectHandler::Unmanaged, container, "Root channels", 4);
    auto channel = container.CreateObjectAndAdd_ptr<QelChannel>(channels, "Channel", 0xFFFFFFFFu);
    ASSERT_TRUE(channel);
    ASSERT_EQ(channels.GetSize(), 1u);
    // The size is checked only after both the container and the test have let go of the channel.
    container.Remove(channel->GetID());
    channel.reset();
    EXPECT_EQ(channels.GetSize(), 0u);
}
