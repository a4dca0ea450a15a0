/*
 * Checks how a QelObjectRef stands in for another object: it has its name resolved by the handler
 * in QelObjectRef::sm_pHandler and then passes state and configuration calls on to that handler.
 * RecordingHandler notes the calls and gives configured answers, while the fixture's root
 * collection creates the references. The Forwards table lets the same operations run with and
 * without a handler. The handler pointer is static, so it is set for a scope and cleared
 * afterwards. Creating a reference already tries to resolve it, so tests that need an unresolved
 * one call Add before they install the handler.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/ModelTestUtil.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobjRef.h"
#include "support/TestSupport.h"

using TestSupport::LogCapture;

namespace {

// One call the handler received, its arguments as text.
struct Call {
    std::string op;
    std::string args;
    // Lets whole call sequences be compared as vectors, order included.
    bool operator==(const Call&) const = default;
};

// GoogleTest uses this to print the calls when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Call& call) { return out << call.op << "(" << call.args << ")"; }

// A handler that records every call and answers as the test configures it.
class RecordingHandler final : public IQelObjectRefHandler {
public:
    // These defaults make a resolution succeed: the text is not empty and the id is neither 0 nor
    // all ones.
    std::string resolvedText = "resolved";
    unsigned int resolvedId = 77;
    // Returned by every operation, Resolve included, although a reference does not look at it to
    // decide whether it is resolved.
    bool answer = true;
    QELVALUE stateValue;
    std::string stateText = "on";
    // Runs inside every state operation, with no lock of the library held.
    std::function<void(QelObjectRef&)> inside;

    bool Resolve(const std::string& urn, std::string& text, unsigned int& id) override {
        // Recorded before the outputs are overwritten, so a test sees what the reference held
        // until now, such as '' and 0xffffffff for a new one.
        Record("Resolve", fmt::format("{}, '{}', {:#x}", urn, text, id));
        text = resolvedText;
        id = resolvedId;
        return answer;
    }
    bool GetState(QelObjectRef& reference, QELVALUE& value) override {
        Record("GetValue", reference.GetName());
        Inside(reference);
        value = stateValue;
        return answer;
    }
    bool GetState(QelObjectRef& reference, std::string& text) override {
        Record("GetText", reference.GetName());
        Inside(reference);
        text = stateText;
        return answer;
    }
    bool SetState(QelObjectRef& reference, const QELVALUE& value, unsigned int triggerId) override {
        Record("SetValue", fmt::format("{}, {}, {}", reference.GetName(), value.ToString(), triggerId));
        Inside(reference);
        return answer;
    }
    bool SetState(QelObjectRef& reference, const char* text, const char* user) override {
        Record("SetText", fmt::format("{}, '{}', '{}'", reference.GetName(), text, user));
        Inside(reference);
        return answer;
    }
    bool GetObjectConfiguration(const QelObjectRef& reference, std::string& configuration) override {
        Record("GetConfiguration", reference.GetName());
        configuration = "<config/>";
        return answer;
    }
    bool OnReferenceCreated(QelObjectRef& reference) override {
        // Captures the reference as it is during the call. The weak pointer stays expired until a
        // shared pointer has taken ownership, so "owned" tells whether construction is over.
        Record("Created", fmt::format("{}, id {:#x}, owned {}, resolved {}", reference.GetName(), reference.GetID(),
                                      !reference.weak_from_this().expired(), reference.IsResolved()));
        return answer;
    }

    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on recording.
    std::vector<Call> Calls() const {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    // Reads and empties the record in one locked step, so a call recorded meanwhile is neither
    // lost nor returned twice. Later counts start from zero.
    std::vector<Call> TakeCalls() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_calls, {});
    }
    std::size_t Count(const std::string& op) const {
        std::lock_guard guard(m_lock);
        return static_cast<std::size_t>(std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.op == op; }));
    }

private:
    // The lock is held for the append only and is free again before the hook runs. The stress test
    // gets here from several threads at once.
    void Record(std::string op, std::string args) {
        std::lock_guard guard(m_lock);
        m_calls.push_back({std::move(op), std::move(args)});
    }
    // Because m_lock is free here, a hook may set off further handler calls without deadlock. An
    // empty hook is skipped, since calling an empty std::function throws.
    void Inside(QelObjectRef& reference) {
        if (inside) inside(reference);
    }

    // Mutable because the const readers have to lock as well.
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
};

// Installs a handler for the life of the object.
class InstalledHandler {
public:
    // Does not take ownership, so the handler must outlive this object. Two of these must not
    // overlap, because the destructor sets the pointer to null and does not restore the one
    // before.
    explicit InstalledHandler(IQelObjectRefHandler* handler) { QelObjectRef::sm_pHandler = handler; }
    ~InstalledHandler() { QelObjectRef::sm_pHandler = nullptr; }
    // A copy would clear the pointer when it was destroyed, while the first object still counted
    // on it.
    InstalledHandler(const InstalledHandler&) = delete;
    InstalledHandler& operator=(const InstalledHandler&) = delete;
};

constexpr const char* kUrn = "urn:tov:obj:kitchen/light";

QELVALUE FloatValue(double d, QelValueState state = QelValueState::Value) {
    QELVALUE value(QelValueType::Float);
    value = d;
    // Written last, so the requested state holds whatever the assignment did to it.
    value.State = state;
    return value;
}

struct ObjectRefs : testing::Test {
    // The destructor body runs before the members are destroyed. The handler goes first of these,
    // so the pointer must be null before references that still exist in root and container could
    // use it.
    ~ObjectRefs() override { QelObjectRef::sm_pHandler = nullptr; }

    // Declared before root, which registers itself here, and so destroyed after it.
    QelDomContainer container;
    QelObjectRefs root{QelObjectHandler::Unmanaged, container, "Root-Object-References", 48};
    RecordingHandler handler;

    // All ones leaves the choice of the id to the collection.
    std::shared_ptr<QelObjectRef> Add(std::string urn = kUrn) { return root.AddObjectRef_ptr(std::move(urn), 0xFFFFFFFF); }
};

// Every forwarding operation, through the interface other model code uses.
struct Forward {
    const char* name;
    std::function<bool(QelObjectRef&)> call;
    Call expected;  // the handler call, for a reference named kUrn
};

const std::vector<Forward>& Forwards() {
    // The entries that cast go through the QelObject interface. Reads and value writes with a user
    // expect the same handler call as the plain forms, since the user is dropped there; only the
    // text write passes it on, or an empty one if none was given.
    static const std::vector<Forward> forwards = {
        {"GetState(value)", [](QelObjectRef& r) { QELVALUE v; return r.GetState(v); }, {"GetValue", kUrn}},
        {"GetState(value, user)", [](QelObjectRef& r) { QELVALUE v; return static_cast<QelObject&>(r).GetState(v, "u"); },
         {"GetValue", kUrn}},
        {"GetState(text)", [](QelObjectRef& r) { std::string t; return r.GetState(t); }, {"GetText", kUrn}},
        {"GetState(text, user)",
         [](QelObjectRef& r) { std::string t; return static_cast<QelObject&>(r).GetState(t, "u"); }, {"GetText", kUrn}},
        {"SetState(value, trigger)", [](QelObjectRef& r) { return r.SetState(FloatValue(21.5), 9); },
         {"SetValue", fmt::format("{}, 21.5, 9", kUrn)}},
        {"SetState(value, trigger, user)",
         [](QelObjectRef& r) { return static_cast<QelObject&>(r).SetState(FloatValue(21.5), 9, "u"); },
         {"SetValue", fmt::format("{}, 21.5, 9", kUrn)}},
        {"SetState(text, user)",
         [](QelObjectRef& r) {
             // The first 16 characters are "s:host;h:comfort". If the view's data were passed on
             // as a C string without a terminated copy, XYZ would turn up in the recorded user.
             const std::string buffer = "s:host;h:comfortXYZ";
             return r.SetState("1", std::string_view(buffer).substr(0, 16));  // a view that is not terminated
         },
         {"SetText", fmt::format("{}, '1', 's:host;h:comfort'", kUrn)}},
        {"SetState(text)", [](QelObjectRef& r) { return static_cast<QelObject&>(r).SetState(std::string("0")); },
         {"SetText", fmt::format("{}, '0', ''", kUrn)}},
        {"GetObjectConfiguration", [](QelObjectRef& r) { std::string c; return r.GetObjectConfiguration(c); },
         {"GetConfiguration", kUrn}},
    };
    return forwards;
}

}  // namespace

TEST_F(ObjectRefs, NewReferenceIsUnresolvedWithDefaults) {
    auto reference = Add();
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->GetName(), kUrn);
    // A type answers to its specific code and to the general one: 0x801 also counts as 0x1, and
    // 0x803 as 0x3.
    EXPECT_TRUE(reference->IsTypeOf(0x801) && reference->IsTypeOf(0x1));
    EXPECT_TRUE(root.IsTypeOf(0x803) && root.IsTypeOf(0x3));
    EXPECT_EQ(root.Number, 0xFFFFFFFFu);
    EXPECT_FALSE(reference->IsResolved());
    EXPECT_EQ(reference->GetResolvedId(), 0xFFFFFFFFu);
    EXPECT_EQ(reference->GetResolvedText(), "");
    EXPECT_EQ(reference->GetOperations(), 7);
    for (const QELVALUE& value : {reference->GetValue(), reference->GetSecondValue()}) {
        EXPECT_EQ(value.Type, QelValueType::Empty);
        EXPECT_EQ(value.State, QelValueState::Missing);
        EXPECT_EQ(value.Text, "");
    }
}

TEST_F(ObjectRefs, WithoutHandlerNothingForwards) {
    auto reference = Add();
    // Started after Add, so only the forwards are watched. Having no handler is an ordinary
    // condition and must not log anything.
    LogCapture capture;
    for (const Forward& forward : Forwards()) EXPECT_FALSE(forward.call(*reference)) << forward.name;
    EXPECT_FALSE(reference->TryResolve());
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(ObjectRefs, ForwardsReachTheHandlerWithTheirArguments) {
    auto reference = Add();
    InstalledHandler installed(&handler);
    for (const Forward& forward : Forwards()) {
        SCOPED_TRACE(forward.name);
        // Each operation runs once for either answer, so a result that ignored the handler would
        // fail one of the two checks.
        handler.answer = true;
        EXPECT_TRUE(forward.call(*reference));
        handler.answer = false;
        EXPECT_FALSE(forward.call(*reference)) << "the handler's answer is handed back";
        std::vector<Call> calls = handler.TakeCalls();
        // The reference was created without a handler, so the first forward resolves it. Only the
        // two forwards are to be compared.
        if (!calls.empty() && calls.front().op == "Resolve") calls.erase(calls.begin());
        EXPECT_EQ(calls, (std::vector<Call>{forward.expected, forward.expected}));
    }
}

TEST_F(ObjectRefs, ForwardsFillTheCallersResults) {
    auto reference = Add();
    InstalledHandler installed(&handler);
    handler.stateValue = FloatValue(3.25);
    QELVALUE value;
    ASSERT_TRUE(reference->GetState(value));
    EXPECT_EQ(value.Type, QelValueType::Float);
    EXPECT_EQ(static_cast<double>(value), 3.25);
    std::string text;
    ASSERT_TRUE(reference->GetState(text));
    EXPECT_EQ(text, "on");
    std::string configuration;
    ASSERT_TRUE(reference->GetObjectConfiguration(configuration));
    EXPECT_EQ(configuration, "<config/>");
    EXPECT_EQ(reference->GetValue().Type, QelValueType::Empty) << "forwards leave the cached value alone";
}

TEST_F(ObjectRefs, ResolvesOnceUntilCleared) {
    auto reference = Add();  // no handler yet: stays unresolved
    InstalledHandler installed(&handler);
    std::string text;
    ASSERT_TRUE(reference->GetState(text));
    ASSERT_TRUE(reference->SetState(FloatValue(1), 1));
    // Two forwards cause one Resolve: the first triggers it with the empty text and all-ones id of
    // a new reference, and the second uses the stored result.
    EXPECT_EQ(handler.TakeCalls(), (std::vector<Call>{{"Resolve", fmt::format("{}, '', 0xffffffff", kUrn)},
                                                      {"GetText", kUrn},
                                                      {"SetValue", fmt::format("{}, 1, 1", kUrn)}}));
    EXPECT_TRUE(reference->IsResolved());
    EXPECT_EQ(reference->GetResolvedText(), "resolved");
    EXPECT_EQ(reference->GetResolvedId(), 77u);
    // An already resolved reference answers true without asking the handler.
    EXPECT_TRUE(reference->TryResolve());
    EXPECT_EQ(handler.Count("Resolve"), 0u);

    // Clearing resets the id but keeps the text, which is why the next Resolve is recorded with
    // 'resolved' and 0xffffffff.
    reference->ClearResolvedState();
    EXPECT_FALSE(reference->IsResolved());
    EXPECT_EQ(reference->GetResolvedText(), "resolved") << "the text stays";
    // A changed id shows that the new answer is stored and not the earlier one brought back.
    handler.resolvedId = 78;
    ASSERT_TRUE(reference->GetState(text));
    ASSERT_TRUE(reference->GetState(text));
    EXPECT_EQ(handler.TakeCalls(), (std::vector<Call>{{"Resolve", fmt::format("{}, 'resolved', 0xffffffff", kUrn)},
                                                      {"GetText", kUrn},
                                                      {"GetText", kUrn}}));
    EXPECT_EQ(reference->GetResolvedId(), 78u);
}

TEST_F(ObjectRefs, FailedResolutionIsAskedAgain) {
    struct Case {
        const char* name;
        std::string text;
        unsigned int id;
        bool answer;
        bool resolves;
    };
    // A resolution counts when the text is not empty and the id is neither 0 nor all ones. The
    // last row answers false and resolves all the same.
    const Case cases[] = {
        {"empty text", "", 5, true, false},
        {"id 0", "resolved", 0, true, false},
        {"id all ones", "resolved", 0xFFFFFFFF, true, false},
        {"nothing", "", 0xFFFFFFFF, false, false},
        {"answer ignored", "resolved", 5, false, true},
    };
    InstalledHandler installed(&handler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the attempt during Add fail, so each case starts unresolved. TakeCalls then
        // removes that attempt from the record.
        handler.resolvedText = "";
        handler.resolvedId = 0xFFFFFFFF;
        auto reference = Add();
        handler.TakeCalls();
        handler.resolvedText = c.text;
        handler.resolvedId = c.id;
        handler.answer = c.answer;
        QELVALUE value;
        // A forward needs both a resolved reference and a true answer. In the last row the call
        // does reach the handler, whose false is handed back.
        EXPECT_EQ(reference->GetState(value), c.resolves && c.answer);
        EXPECT_EQ(reference->IsResolved(), c.resolves);
        EXPECT_EQ(reference->SetState(FloatValue(1), 1), c.resolves && c.answer);
        const std::size_t resolves = handler.Count("Resolve");
        // Two operations follow, so a case that fails asks twice and forwards nothing, while one
        // that resolves asks once and forwards twice.
        EXPECT_EQ(resolves, c.resolves ? 1u : 2u) << "a failure is not remembered";
        EXPECT_EQ(handler.Calls().size() - resolves, c.resolves ? 2u : 0u) << "nothing forwarded unresolved";
    }
}

TEST_F(ObjectRefs, SetResolvedNeedsAResolvedText) {
    auto reference = Add();
    // The id is stored even though there is no text yet, but an id alone does not resolve the
    // reference.
    reference->SetResolved(5);
    EXPECT_FALSE(reference->IsResolved());
    EXPECT_EQ(reference->GetResolvedId(), 5u);

    InstalledHandler installed(&handler);
    ASSERT_TRUE(reference->TryResolve());
    // The text survives the clearing, so the id set below is enough to resolve the reference again
    // without a call to the handler.
    reference->ClearResolvedState();
    handler.TakeCalls();
    reference->SetResolved(12);
    EXPECT_TRUE(reference->IsResolved());
    std::string text;
    EXPECT_TRUE(reference->GetState(text));
    EXPECT_EQ(handler.Count("Resolve"), 0u);
    // The text is still present here, so it is the id alone that makes the reference unresolved.
    for (unsigned int invalid : {0u, 0xFFFFFFFFu}) {
        reference->SetResolved(invalid);
        EXPECT_FALSE(reference->IsResolved()) << invalid;
    }
}

TEST_F(ObjectRefs, OperationsAreZeroToSeven) {
    auto reference = Add();
    for (unsigned char operations = 0; operations <= 7; ++operations) {
        EXPECT_TRUE(reference->SetOperations(operations));
        EXPECT_EQ(reference->GetOperations(), operations);
    }
    ASSERT_TRUE(reference->SetOperations(3));
    // 8 is the first value out of range and 255 the largest the type can hold. A refused value
    // must leave the 3 in place.
    for (unsigned char refused : {8, 9, 255}) {
        EXPECT_FALSE(reference->SetOperations(refused));
        EXPECT_EQ(reference->GetOperations(), 3);
    }
}

TEST_F(ObjectRefs, SetValueTakesTheValueAndStateFollowsTheType) {
    auto reference = Add();
    struct Case {
        QELVALUE value;
        // The state expected after SetValue. Each input carries a different one, so a state copied
        // from the input instead of derived from its type would be noticed.
        QelValueState state;
    };
    QELVALUE text(QelValueType::String);
    text = "forty-two characters of text for the heap";
    text.State = QelValueState::Error;
    QELVALUE time(QelValueType::DateTime);
    time.Data.Time.Year = 2024;
    time.Data.Time.Month = 5;
    time.Data.Time.Day = 17;
    time.State = QelValueState::Missing;
    QELVALUE null(QelValueType::Null);
    null.State = QelValueState::Value;
    QELVALUE empty(QelValueType::Empty);
    empty.State = QelValueState::Value;
    const Case cases[] = {
        {FloatValue(21.5, QelValueState::Error), QelValueState::Value},
        {text, QelValueState::Value},
        {time, QelValueState::Value},
        {null, QelValueState::Error},
        {empty, QelValueState::Missing},
    };
    // Set once before the loop, so a SetValue that also wrote to the second value would be caught.
    const QELVALUE second = FloatValue(-1);
    reference->SetSecondValue(second);
    for (const Case& c : cases) {
        SCOPED_TRACE(QELVALUE::GetNameFromValueType(c.value.Type));
        reference->SetValue(c.value);
        const QELVALUE cached = reference->GetValue();
        EXPECT_EQ(cached.Type, c.value.Type);
        EXPECT_EQ(cached.State, c.state);
        EXPECT_EQ(cached.Text, c.value.Text);
        EXPECT_EQ(cached.ToString(), c.value.ToString());
        EXPECT_EQ(reference->GetSecondValue().ToString(), second.ToString()) << "the second value is separate";
    }
    EXPECT_EQ(reference->GetSecondValue().State, QelValueState::Value);
}

TEST_F(ObjectRefs, CreationIsReportedOnceWhenResolvedAtOnce) {
    auto early = Add("urn:early");  // before the handler: never reported
    InstalledHandler installed(&handler);
    auto reference = Add();
    // Resolve comes first during creation, and Created follows because it succeeded. The report is
    // made before the id is assigned.
    ASSERT_TRUE(reference);
    EXPECT_EQ(handler.TakeCalls(),
              (std::vector<Call>{{"Resolve", fmt::format("{}, '', 0xffffffff", kUrn)},
                                 {"Created", fmt::format("{}, id 0xffffffff, owned false, resolved true", kUrn)}}))
        << "under construction: no final id yet and no owner";
    EXPECT_GE(reference->GetID(), 1000u);
    EXPECT_TRUE(root.ExistsObject(reference->GetID()));

    // One reference resolves late for the first time and the other resolves again after clearing.
    // Neither may be reported as created.
    std::string text;
    ASSERT_TRUE(early->GetState(text));
    reference->ClearResolvedState();
    ASSERT_TRUE(reference->GetState(text));
    EXPECT_EQ(handler.Count("Created"), 0u) << "a later resolution is not a creation";

    // An empty text makes the resolution during creation fail, and then no creation is reported.
    handler.resolvedText = "";
    auto unresolved = Add("urn:unresolved");
    EXPECT_EQ(handler.Count("Created"), 0u);
}

TEST_F(ObjectRefs, HandlerMayCallBackIntoTheReference) {
    auto reference = Add();
    InstalledHandler installed(&handler);
    // Uses the reference's own methods from inside a forward. If the reference held its lock while
    // calling the handler, these calls would block.
    handler.inside = [](QelObjectRef& self) {
        QELVALUE cached = self.GetValue();
        self.SetValue(FloatValue(static_cast<double>(cached) + 1));
        self.SetSecondValue(cached);
        self.SetOperations(self.GetOperations());
        if (!self.IsResolved() || self.GetResolvedText().empty()) ADD_FAILURE() << "resolved before the forward";
        self.TryResolve();
    };
    // The hook adds 1 to the cached value, so it needs a number to start from.
    reference->SetValue(FloatValue(0));
    // Runs on a second thread so that a deadlock shows up as a timeout in the wait below.
    auto done = std::async(std::launch::async, [&] {
        QELVALUE value;
        std::string text;
        for (int i = 0; i < 3; ++i) {
            reference->GetState(value);
            reference->SetState(value, 1);
            reference->SetState("on", "s:host");
            reference->GetState(text);
        }
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    done.get();
    // Three rounds of four forwards run the hook 12 times, each adding 1 to a value that starts at
    // 0. The second value holds the number before the last step, 11.
    EXPECT_EQ(static_cast<double>(reference->GetValue()), 12.0);
    EXPECT_EQ(static_cast<double>(reference->GetSecondValue()), 11.0);
}

TEST_F(ObjectRefs, TakenIdGivesNothing) {
    // The returned pointer is dropped at once, but the reference stays registered and keeps the id
    // 2000 occupied.
    ASSERT_TRUE(root.AddObjectRef_ptr("urn:first", 2000));
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(root.AddObjectRef_ptr("urn:second", 2000));
    const std::vector<std::string> records = ModelTest::Records(capture);
    ASSERT_FALSE(records.empty());
    // Only the last record is compared, as the failed registration may log entries of its own
    // before it.
    EXPECT_EQ(records.back(),
              "Error | QelObjectRefs::AddObjectRef failed - invalid ID = 2000 [AddObjectRef_ptr] (qelDOMobjRef.cpp)");
    EXPECT_EQ(root.GetSize(), 1u);
    EXPECT_EQ(container.GetObject_ptr(2000)->GetName(), "urn:first");
}

TEST_F(ObjectRefs, DestroyedReferenceLeavesRootCollection) {
    auto kept = Add("urn:kept");
    auto dying = Add("urn:dying");
    // Read while the pointer is still valid, since the removal below needs it.
    const DWORD id = dying->GetID();
    dying.reset();
    // Dropping the test's pointer is not enough, because the container still holds the reference.
    // Once this entry goes too, its destruction takes the id out of root.
    container.Remove(id);
    EXPECT_EQ(root.GetObjectIds(), std::vector<DWORD>{kept->GetID()});
}

// Values pushed in, read out and forwarded on several threads at once, with
// resolutions cleared meanwhile: every read is a value some writer stored,
// and every forward either fails or reaches the handler.
TEST_F(ObjectRefs, ConcurrentUseStress) {
    auto reference = Add();
    InstalledHandler installed(&handler);
    std::vector<QELVALUE> written;
    // Four texts of 40 characters, each a single repeated letter, so a mixture of two writes would
    // match none of them.
    for (int i = 0; i < 4; ++i) {
        QELVALUE value(QelValueType::String);
        value = std::string(40, static_cast<char>('a' + i));
        written.push_back(value);
    }
    std::atomic<int> reads{0}, torn{0}, forwarded{0};
    // Set before the threads start, because the handler reads it without a lock. It runs on the
    // forwarding threads while the writers are busy: stored strings have the state Value, so
    // another state on a non-empty value means a half-written one.
    handler.inside = [&](QelObjectRef& self) {
        const QELVALUE seen = self.GetValue();
        if (seen.Type != QelValueType::Empty && seen.State != QelValueState::Value) ++torn;
    };
    const int rounds = 500;
    std::vector<std::thread> threads;
    // The offset w makes the two writers store different texts in the same round.
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < rounds; ++i) {
                reference->SetValue(written[static_cast<std::size_t>((i + w) % 4)]);
                reference->SetSecondValue(written[static_cast<std::size_t>(i % 4)]);
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                const QELVALUE value = reference->GetValue();
                const QELVALUE second = reference->GetSecondValue();
                ++reads;
                // Empty is allowed because a reader can get in before the first write.
                const bool known = value.Type == QelValueType::Empty ||
                                   std::any_of(written.begin(), written.end(),
                                               [&](const QELVALUE& w) { return w.Text == value.Text; });
                if (!known || (second.Type != QelValueType::Empty && second.Text.size() != 40)) ++torn;
            }
        });
    for (int f = 0; f < 2; ++f)
        threads.emplace_back([&] {
            QELVALUE value;
            for (int i = 0; i < rounds; ++i) {
                if (reference->GetState(value)) ++forwarded;
                if (reference->SetState(written[0], 3)) ++forwarded;
            }
        });
    // Takes the resolution away while forwards are under way, so that a forward has to resolve
    // again by itself.
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            reference->ClearResolvedState();
            reference->TryResolve();
        }
    });
    // The counters and the final state are read only after every thread has finished.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(reads.load(), 2 * rounds);
    // Two threads do two forwards in each of 500 rounds, which makes 2000.
    EXPECT_EQ(forwarded.load(), 4 * rounds) << "the handler always resolves, so every forward gets through";
    EXPECT_EQ(handler.Count("GetValue") + handler.Count("SetValue"), static_cast<std::size_t>(forwarded.load()));
    // The clearing thread ends each round with TryResolve, so nothing clears the reference after
    // its last resolution.
    EXPECT_TRUE(reference->IsResolved());
}
