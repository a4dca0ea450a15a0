#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PAL/qelError.h"

namespace {

class ErrorHolder : public QelError {};

}  // namespace

TEST(QelErrorTest, MessagesOfOwnAndSystemCodes) {
    const struct {
        std::uint32_t code;
        std::string text;
    } cases[] = {
        {0x10002, "Object already open."},
        {0x10003, "Object not open."},
        {0x1000B, "Invalid parameter #1."},
        {0x10011, "Invalid parameter #7."},
        {0x10013, "Invalid parameter #9."},
        {0x10000, "<unknown error>"},
        {0x10014, "<unknown error>"},
        {0x11001, "<unknown error>"},
        {22, std::strerror(22)},
        {2, std::strerror(2)},
    };
    ErrorHolder holder;
    for (const auto& c : cases) {
        holder.SetLastError(c.code);
        EXPECT_EQ(holder.GetLastErrorMessage(), c.text) << c.code;
    }
}

TEST(QelErrorTest, SuffixNamesTextAndDecimalCode) {
    ErrorHolder holder;
    holder.SetLastError(QelError::NotOpen);
    EXPECT_EQ(holder.ErrorSuffix(), " {Object not open. (65539)}");
    holder.SetLastError(QelError::InvalidParameter(3));
    EXPECT_EQ(holder.ErrorSuffix(), " {Invalid parameter #3. (65549)}");
}

TEST(QelErrorTest, SystemTextsBelongToTheCallingThread) {
    ErrorHolder first;
    first.SetLastError(22);
    const std::string_view mine = first.GetLastErrorMessage();
    const std::string expected(mine);
    std::thread other([] {
        ErrorHolder second;
        for (int i = 0; i < 1000; ++i) {
            second.SetLastError(i % 2 ? 2 : 13);
            ASSERT_FALSE(second.GetLastErrorMessage().empty());
        }
    });
    other.join();
    EXPECT_EQ(std::string(mine), expected);
}

// One object's code written and read by several threads at once, as by a
// timer driven from two threads (ThreadSanitizer watches), even through a
// const object; a copy takes the code along.
TEST(QelErrorTest, CodeIsSharedBetweenThreadsAndCopied) {
    const ErrorHolder holder;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) holder.SetLastError(i % 2 ? QelError::NotOpen : 0x7FFF0000u);
    });
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t code = holder.GetLastError();
        ASSERT_TRUE(code == 0 || code == QelError::NotOpen || code == 0x7FFF0000u) << code;
    }
    stop = true;
    writer.join();

    ErrorHolder original;
    original.SetLastError(QelError::AlreadyOpen);
    ErrorHolder copy(original);
    EXPECT_EQ(copy.GetLastError(), QelError::AlreadyOpen);
    ErrorHolder assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetLastError(), QelError::AlreadyOpen);
}
