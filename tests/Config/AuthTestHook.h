/*
 * Implements Auth::IUserHook with answers and reactions that a test scripts through std::function
 * members. Each notification is first logged under a mutex and then passed to the test's callback;
 * Added and Changes return copies of the log. The std::function members are not guarded, so set
 * them before another thread can notify.
 */
#pragma once
// A user hook for tests: records the notifications and lets a test set the
// filters and re-entrant reactions.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Config/qelAuthUser.h"

namespace AuthTest {

struct Change {
    std::string user;
    std::uint32_t code;
    friend bool operator==(const Change&, const Change&) = default;
};

class RecordingHook : public Auth::IUserHook {
public:
    std::function<bool(std::string_view, Auth::NamingScheme)> acceptUser;
    std::function<bool(std::string_view, Auth::NamingScheme)> acceptGroup;
    std::function<void(const Auth::User&)> onAdded;
    std::function<void(const Auth::User&, std::uint32_t)> onChanged;

    bool AcceptUserName(std::string_view name, Auth::NamingScheme scheme) override {
        // An unset filter accepts every name; the short circuit also keeps an empty std::function
        // from being called, which would throw.
        return !acceptUser || acceptUser(name, scheme);
    }
    bool AcceptGroupName(std::string_view name, Auth::NamingScheme scheme) override {
        return !acceptGroup || acceptGroup(name, scheme);
    }
    void OnUserAdded(Auth::User user) override {
        {
            const std::lock_guard guard(m_lock);
            m_added.push_back(user.GetName());
        }
        // Runs after m_lock is released: a callback that reads Added() or causes another
        // notification would otherwise lock the same mutex twice.
        if (onAdded) onAdded(user);
    }
    void OnUserChanged(Auth::User user, std::uint32_t code) override {
        {
            const std::lock_guard guard(m_lock);
            m_changes.push_back({user.GetName(), code});
        }
        if (onChanged) onChanged(user, code);
    }

    std::vector<std::string> Added() const {
        const std::lock_guard guard(m_lock);
        return m_added;
    }
    std::vector<Change> Changes() const {
        const std::lock_guard guard(m_lock);
        return m_changes;
    }
    void Clear() {
        const std::lock_guard guard(m_lock);
        m_added.clear();
        m_changes.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_added;
    std::vector<Change> m_changes;
};

inline Auth::AuthType Type(std::uint32_t value) { return Auth::AuthType{value}; }

}  // namespace AuthTest
