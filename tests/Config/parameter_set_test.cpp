/*
 * Checks a parameter store in which a property, addressed by a set id and a name, either owns its
 * text or refers to a property in another QelParameterSet. Reads, writes and removals through a
 * reference act on the property at the end of the chain, but only within a limited number of hops,
 * so long chains and cycles behave like missing values. A reference holds its target set weakly
 * and stays in place after it has expired. Chain builds linked sets for the depth test, and Read
 * turns a lookup into a value that is easy to compare.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Config/qelParameterSet.h"

namespace {

using Sets = std::vector<std::shared_ptr<QelParameterSet>>;

// sets[0] -> sets[1] -> ... -> sets[hops], each under ("s", "p"); the last
// one owns "end".
Sets Chain(unsigned hops) {
    // Makes hops + 1 sets; Chain(2) gives three, linked 0 to 1 to 2. The caller must hold on to
    // the returned vector, because the references do not keep the sets alive.
    Sets sets;
    for (unsigned i = 0; i <= hops; ++i) sets.push_back(std::make_shared<QelParameterSet>());
    for (unsigned i = 0; i < hops; ++i)
        EXPECT_TRUE(sets[i]->CreateReferencedParameter("s", "p", i + 1, sets[i + 1], "s", "p", QelParameterSet::Overwrite));
    sets[hops]->SetParameter("s", "p", "end");
    return sets;
}

// Copies the text into a string of its own, so that a missing value (nullopt) and an empty one
// stay distinct in comparisons.
std::optional<std::string> Read(const QelParameterSet& set, std::string_view id, std::string_view property) {
    auto value = set.GetParameter(id, property);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

}  // namespace

TEST(ParameterSet, OwningValuesAndEncoding) {
    QelParameterSet set;
    EXPECT_FALSE(set.GetParameter("a", "b"));
    EXPECT_TRUE(set.SetParameter("a", "b", "t"));
    EXPECT_EQ(Read(set, "a", "b"), "t");
    EXPECT_FALSE(set.GetParameter("a", "c"));
    EXPECT_FALSE(set.GetParameter("A", "b"));
    // A lone 0xE9 is not valid UTF-8, so it is read as Latin-1 and stored as the two bytes C3 A9.
    // Text that is already valid, as in the next case, is kept as it is.
    EXPECT_TRUE(set.SetParameter("a", "b", "\xE9"));
    EXPECT_EQ(Read(set, "a", "b"), "\xC3\xA9");
    EXPECT_TRUE(set.SetParameter("a", "b", "caf\xC3\xA9"));
    EXPECT_EQ(Read(set, "a", "b"), "caf\xC3\xA9");
    // Both trailing bytes are invalid as UTF-8 and are converted one by one: FF becomes C3 BF, and
    // C3 becomes C3 83.
    EXPECT_TRUE(set.SetParameter("a", "b", "ok \xFF\xC3"));
    EXPECT_EQ(Read(set, "a", "b"), "ok \xC3\xBF\xC3\x83");
    // An empty text is a value and not the same as a missing property.
    EXPECT_TRUE(set.SetParameter("a", "e", ""));
    EXPECT_EQ(Read(set, "a", "e"), "");

    set.RemoveParameter("a", "b");
    set.RemoveParameter("a", "e");
    EXPECT_TRUE(set.HasParameterSet("a"));  // an empty set stays
    set.RemoveParameterSet("a");
    EXPECT_FALSE(set.HasParameterSet("a"));
    set.SetParameter("x", "y", "1");
    set.RemoveAll();
    EXPECT_FALSE(set.GetParameter("x", "y"));
}

TEST(ParameterSet, DepthOfReferenceChains) {
    for (unsigned hops = 1; hops <= 6; ++hops) {
        SCOPED_TRACE(hops);
        Sets sets = Chain(hops);
        // Without an explicit depth five hops are followed. With six, the read and the write fail
        // and the removal does nothing, so "end" survives in the last set.
        const bool reachable = hops <= 5;
        EXPECT_EQ(Read(*sets[0], "s", "p"), reachable ? std::optional<std::string>("end") : std::nullopt);
        EXPECT_EQ(sets[0]->SetParameter("s", "p", "new"), reachable);
        EXPECT_EQ(Read(*sets[hops], "s", "p"), reachable ? "new" : "end");
        sets[0]->RemoveParameter("s", "p");
        // Removing through a reference deletes the value at the end of the chain and leaves the
        // links, so the later write can create the value again through them.
        EXPECT_EQ(sets[hops]->GetParameter("s", "p").has_value(), !reachable);
        EXPECT_TRUE(sets[0]->GetReference("s", "p"));  // the reference stays
        if (reachable) {
            EXPECT_TRUE(sets[0]->SetParameter("s", "p", "again"));
            EXPECT_EQ(Read(*sets[hops], "s", "p"), "again");
        }
    }
    Sets sets = Chain(2);
    // The leading number sets the allowed hops: this chain needs two, so 1 is too few for reading
    // as well as writing.
    EXPECT_EQ(sets[0]->GetParameter(1, "s", "p"), std::nullopt);
    EXPECT_EQ(sets[0]->GetParameter(2, "s", "p"), "end");
    EXPECT_FALSE(sets[0]->SetParameter(1, "s", "p", "x"));
}

TEST(ParameterSet, CyclesReadAsMissing) {
    auto a = std::make_shared<QelParameterSet>();
    auto b = std::make_shared<QelParameterSet>();
    ASSERT_TRUE(a->CreateReferencedParameter("s", "p", 2, b, "s", "p", QelParameterSet::Overwrite));
    ASSERT_TRUE(b->CreateReferencedParameter("s", "p", 1, a, "s", "p", QelParameterSet::Overwrite));
    // Following a to b and back would never end; the hop limit stops it, and the property reads as
    // missing. Writing fails and removing leaves both references in place.
    EXPECT_FALSE(a->GetParameter("s", "p"));
    EXPECT_FALSE(a->SetParameter("s", "p", "x"));
    a->RemoveParameter("s", "p");
    EXPECT_TRUE(a->GetReference("s", "p") && b->GetReference("s", "p"));

    auto self = std::make_shared<QelParameterSet>();
    ASSERT_TRUE(self->CreateReferencedParameter("s", "p", 1, self, "s", "p", QelParameterSet::Overwrite));
    EXPECT_FALSE(self->GetParameter("s", "p"));
    EXPECT_FALSE(self->SetParameter("s", "p", "x"));
    self->RemoveParameter("s", "p");
    EXPECT_TRUE(self->GetReference("s", "p"));
    // Break the cycles: the sets own each other only weakly, so they die.
}

TEST(ParameterSet, CreateReferencedParameterMatrix) {
    enum Before { Missing, Owning, LiveReference, ExpiredReference };
    struct Case {
        Before before;
        QelParameterSet::ReferenceCreationMode mode;
        bool result;
        bool referencing;  // the property holds the new reference afterwards
    };
    // A number outside the three named modes. In the table it gives the same results as KeepValue.
    const auto other = static_cast<QelParameterSet::ReferenceCreationMode>(7);
    const Case cases[] = {
        {Missing, QelParameterSet::Overwrite, true, true},
        {Missing, QelParameterSet::KeepValue, true, true},
        {Missing, other, true, true},
        {Owning, QelParameterSet::Overwrite, true, true},
        {Owning, QelParameterSet::MigrateValue, true, true},
        {Owning, QelParameterSet::KeepValue, false, false},
        {Owning, other, false, false},
        {LiveReference, QelParameterSet::Overwrite, true, true},
        {LiveReference, QelParameterSet::MigrateValue, false, false},
        {LiveReference, QelParameterSet::KeepValue, false, false},
        {ExpiredReference, QelParameterSet::MigrateValue, true, true},
        {ExpiredReference, QelParameterSet::KeepValue, true, true},
        {ExpiredReference, other, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << c.before << " mode " << c.mode);
        QelParameterSet set;
        auto target = std::make_shared<QelParameterSet>();
        target->SetParameter("t", "q", "target");
        auto old = std::make_shared<QelParameterSet>();
        old->SetParameter("o", "r", "old");
        if (c.before == Owning) set.SetParameter("s", "p", "mine");
        if (c.before == LiveReference || c.before == ExpiredReference) {
            // The earlier reference carries object id 9 and the new one 42, so the id read back
            // shows which of them the property holds.
            ASSERT_TRUE(set.CreateReferencedParameter("s", "p", 9, old, "o", "r", QelParameterSet::Overwrite));
        }
        // Drops the only owner of the old set, which turns the live reference into an expired one.
        // An expired reference may be replaced in every mode tried here, a live one only with
        // Overwrite.
        if (c.before == ExpiredReference) old.reset();

        EXPECT_EQ(set.CreateReferencedParameter("s", "p", 42, target, "t", "q", c.mode), c.result);
        auto reference = set.GetReference("s", "p");
        const bool toTarget = reference && reference->get().GetObjectId() == 42;
        EXPECT_EQ(toTarget, c.referencing);
        if (toTarget) {
            EXPECT_EQ(reference->get().GetParamSetID(), "t");
            EXPECT_EQ(reference->get().GetPropertyName(), "q");
        }
        // Only a text the property owned itself is moved to the target, replacing "target" with
        // "mine". In the other cases the target keeps its value.
        const bool migrated = c.before == Owning && c.mode == QelParameterSet::MigrateValue;
        EXPECT_EQ(Read(*target, "t", "q"), migrated ? "mine" : "target");
        // A refused call must leave the property's own text untouched.
        if (c.before == Owning && !c.referencing) {
            EXPECT_EQ(Read(set, "s", "p"), "mine");
        }
    }
}

TEST(ParameterSet, ReferencesExpireWithTheirOwner) {
    QelParameterSet set;
    auto target = std::make_shared<QelParameterSet>();
    target->SetParameter("t", "q", "v");
    ASSERT_TRUE(set.CreateReferencedParameter("s", "p", 7, target, "t", "q", QelParameterSet::Overwrite));
    EXPECT_FALSE(set.GetReference("s", "p")->get().Expired());
    EXPECT_EQ(Read(set, "s", "p"), "v");
    // The reference expires although the target set is still alive, because the property it points
    // to is gone.
    target->RemoveParameterSet("t");
    EXPECT_TRUE(set.GetReference("s", "p")->get().Expired());
    EXPECT_TRUE(set.SetParameter("s", "p", "w"));  // a live owner creates the target again
    EXPECT_EQ(Read(*target, "t", "q"), "w");
    target.reset();
    EXPECT_TRUE(set.GetReference("s", "p")->get().Expired());
    EXPECT_FALSE(set.GetParameter("s", "p"));
    // With the owner itself gone there is nowhere to create the value, so unlike before the write
    // fails.
    EXPECT_FALSE(set.SetParameter("s", "p", "x"));
    set.RemoveParameter("s", "p");
    EXPECT_TRUE(set.GetReference("s", "p"));
}

TEST(ParameterSet, RemoveReferenceAndValueAccess) {
    QelParameterSet set;
    set.SetParameter("s", "own", "text");
    // Returns false only when the property owns its value, which is then kept. A missing property
    // or set counts as success, since no reference is left there.
    EXPECT_FALSE(set.RemoveReference("s", "own"));
    EXPECT_EQ(Read(set, "s", "own"), "text");
    EXPECT_TRUE(set.RemoveReference("s", "missing"));
    EXPECT_TRUE(set.RemoveReference("none", "missing"));
    auto target = std::make_shared<QelParameterSet>();
    target->SetParameter("t", "q", "v");
    set.CreateReferencedParameter("s", "ref", 1, target, "t", "q", QelParameterSet::Overwrite);
    EXPECT_TRUE(set.RemoveReference("s", "ref"));
    EXPECT_FALSE(set.GetParameter("s", "ref"));
    // Only the link was removed; the target keeps its value.
    EXPECT_EQ(Read(*target, "t", "q"), "v");

    QelParameterSet::VALUE owning("x");
    QelParameterSet::VALUE referencing(3, target, "t", "q");
    EXPECT_THROW(owning.GetReference(), std::bad_variant_access);
    EXPECT_THROW(referencing.GetOwningValue(), std::bad_variant_access);
    QelParameterSet::VALUE copy(referencing);
    // The copy has a reference object of its own, but both lead to the same target, so the write
    // through `copy` below is seen through `referencing`.
    EXPECT_NE(&copy.GetReference(), &referencing.GetReference());
    EXPECT_EQ(copy.GetReference().GetObjectId(), 3u);
    EXPECT_EQ(copy.Get(), "v");
    EXPECT_TRUE(copy.Set("w"));
    EXPECT_EQ(referencing.Get(), "w");
    // Assignment replaces the kind as well as the content: the former reference becomes an owning
    // value, and the target is not written.
    copy = owning;
    EXPECT_TRUE(copy.IsOwning());
    EXPECT_EQ(copy.Get(), "x");
    // With zero hops allowed a reference is not followed at all, even though its target is alive
    // and has a value.
    EXPECT_EQ(referencing.Get(0), std::nullopt);
}
