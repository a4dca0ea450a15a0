#pragma once
// Helpers of the datapoint tests: a datapoint kind with a scripted field, a
// host behind the default hooks, a recorder of value-change callbacks, and a
// fixture over a fresh global container (id lists resolve through it) with
// root collection 5, also with a running notify handler.
#include <pthread.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelValue.h"
#include "support/NotifyHandlerOwner.h"

namespace DataPointTest {

template <class T>
QELVALUE Make(QelValueType type, T x) {
    QELVALUE v(type);
    v = x;
    return v;
}

// A datapoint whose field records every call and answers as scripted.
class FieldDP : public QelDP {
public:
    using QelDP::QelDP;

    struct Call {
        bool withUser;
        std::string user;
        QELVALUE value;
        unsigned int triggerId;
    };

    bool WriteValue(const QELVALUE& value, unsigned int triggerId) override {
        writes.push_back({false, {}, value, triggerId});
        return writeResult;
    }
    bool WriteValue(const QELVALUE& value, unsigned int triggerId, std::string_view user) override {
        writes.push_back({true, std::string(user), value, triggerId});
        return writeResult;
    }
    bool ReadValue(QELVALUE& value) override { return Read(value, false, {}); }
    bool ReadValue(QELVALUE& value, std::string_view user) override { return Read(value, true, user); }

    std::vector<Call> writes;
    std::vector<Call> reads;
    bool writeResult = true;
    std::optional<QELVALUE> readResult;  // empty: the read fails

private:
    bool Read(QELVALUE& value, bool withUser, std::string_view user) {
        reads.push_back({withUser, std::string(user), value, 0});
        if (!readResult) return false;
        value = *readResult;
        return true;
    }
};

// The host behind the default hooks: what they were called with and what
// they answer.
struct DefaultHookHost {
    struct Call {
        void* instance;
        std::string fieldHandler;
        unsigned int dataPoint;
        QELVALUE value;
        unsigned int triggerId;
        std::string user;
    };
    std::vector<Call> reads;
    std::vector<Call> writes;
    bool writeResult = true;
    std::optional<QELVALUE> readResult;  // empty: the read fails
    QELVALUE failedReadLeaves = Make(QelValueType::Integer, -7);

    static bool Read(void* instance, std::string_view handler, const QelDP& dp, QELVALUE& value,
                     std::string_view user) {
        DefaultHookHost& host = *static_cast<DefaultHookHost*>(instance);
        host.reads.push_back({instance, std::string(handler), dp.GetID(), value, 0, std::string(user)});
        value = host.readResult ? *host.readResult : host.failedReadLeaves;
        return host.readResult.has_value();
    }
    static bool Write(void* instance, std::string_view handler, const QelDP& dp, const QELVALUE& value,
                      unsigned int triggerId, std::string_view user) {
        DefaultHookHost& host = *static_cast<DefaultHookHost*>(instance);
        host.writes.push_back({instance, std::string(handler), dp.GetID(), value, triggerId, std::string(user)});
        return host.writeResult;
    }
};

// One value-change callback as it was called.
struct Notification {
    unsigned int id;
    QELVALUE newValue;
    QELVALUE oldValue;
    bool flag;
    std::string source;
    std::string thread;
    std::string who;
};

inline std::string ThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

class Recorder {
public:
    // A callback that records under the name `who`.
    std::function<QelDP::ValueChangeFunction> Callback(std::string who) {
        return [this, who](unsigned int id, const QELVALUE& newValue, const QELVALUE& oldValue, bool flag,
                           const std::string& source) {
            std::lock_guard lock(m_lock);
            m_calls.push_back({id, newValue, oldValue, flag, source, ThreadName(), who});
        };
    }
    std::vector<Notification> Calls() const {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    std::size_t Count() const {
        std::lock_guard lock(m_lock);
        return m_calls.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Notification> m_calls;
};

// A fresh global container with root collection 5 ("Root data points").
class Fixture : public testing::Test {
protected:
    void SetUp() override {
        DestroyGlobalContainer();
        container = GetGlobalContainer();
        root = std::make_unique<QelDPs>(QelObjectHandler::Unmanaged, *container, "Root data points", 5);
    }
    void TearDown() override {
        root.reset();
        DestroyGlobalContainer();
    }

    template <class T = FieldDP>
    std::shared_ptr<T> MakeDP(std::string name = "DP", QelValueType type = QelValueType::Integer) {
        auto dp = container->CreateObject_ptr<T>(QelObjectHandler::Managed, std::move(name), 0xFFFFFFFFu);
        EXPECT_TRUE(dp);
        if (dp) {
            dp->SetValueType(type);
            root->Add(dp.get(), 0);
        }
        return dp;
    }

    std::shared_ptr<QelChannel> MakeChannel(std::string name = "Channel") {
        auto channel = container->CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::move(name), 0xFFFFFFFFu);
        EXPECT_TRUE(channel);
        return channel;
    }

    // The datapoint joins the channel as the management code joins it.
    static void Join(QelChannel& channel, const std::shared_ptr<QelDP>& dp) {
        channel.GetDataPointIds().Add(dp->GetID());
        dp->SetChannel_ptr(std::static_pointer_cast<QelChannel>(channel.GetThis_ptr<QelChannel>()));
    }

    QelDomContainer* container = nullptr;
    std::unique_ptr<QelDPs> root;
};

// The same with the process's notify handler running. Queued notifications
// may hold the last reference to a datapoint: they run before the container
// goes.
class NotifyingFixture : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_TRUE(notify.Started());
    }
    // The handler thread must be gone before the container it calls into.
    void TearDown() override {
        if (notify.Handler().IsRunning()) {
            EXPECT_TRUE(notify.Drain());
        }
        notify.Stop();
        Fixture::TearDown();
    }
    void Drain() { ASSERT_TRUE(notify.Drain()); }

    TestSupport::RunningNotifyHandler notify;
};

// With `host` behind the default hooks once the test installs them; they are
// taken down at the end.
class DefaultHookFixture : public NotifyingFixture {
protected:
    void TearDown() override {
        QelDP::SetDefaultReadHandler(nullptr, nullptr);
        QelDP::SetDefaultWriteHandler(nullptr, nullptr);
        NotifyingFixture::TearDown();
    }
    void InstallHooks() {
        QelDP::SetDefaultReadHandler(&DefaultHookHost::Read, &host);
        QelDP::SetDefaultWriteHandler(&DefaultHookHost::Write, &host);
    }

    DefaultHookHost host;
};

}  // namespace DataPointTest
