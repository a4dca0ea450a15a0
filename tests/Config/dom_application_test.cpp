/*
 * Exercises application objects from creation through lookup to removal, against a container and a
 * root collection that are built afresh for each fixture test. Adding through the collection
 * creates an object, registers it in the container and lists its id, so the tests compare three
 * views: the returned pointer, the container's entry and the collection's id list. Removal goes
 * through the container, and the collection with id 43 is expected to follow. Failed calls are
 * judged by their log records as well.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ModelTestUtil.h"
#include "Config/qelDOMApplication.h"
#include "Config/qelDOMcnt.h"
#include "support/TestSupport.h"

using TestSupport::LogCapture;

namespace {

struct Applications : testing::Test {
    // Declared before root, whose constructor takes it; members die in reverse order, so the
    // collection goes first.
    QelDomContainer container;
    QelApplications root{QelObjectHandler::Unmanaged, container, "Root Applications", 43};

    std::shared_ptr<QelApplication> Add(std::string urn) {
        // 0xFFFFFFFF asks for a generated id instead of a fixed one.
        auto application = root.AddApplication_ptr(0xFFFFFFFF);
        application->ExtendedTypeUrn = std::move(urn);
        return application;
    }
};

}  // namespace

TEST(ApplicationType, NamesAndCodes) {
    // The match is exact: other case, a trailing blank or a mere prefix falls back to Generic, so
    // that result does not prove the text was "Generic".
    const std::pair<const char*, QelApplicationType> fromName[] = {
        {"TOV Application", QelApplicationType::TovApplication},
        {"Generic", QelApplicationType::Generic},
        {"tov application", QelApplicationType::Generic},
        {"TOV Application ", QelApplicationType::Generic},
        {"TOV", QelApplicationType::Generic},
        {"", QelApplicationType::Generic},
    };
    for (const auto& [text, type] : fromName) EXPECT_EQ(QelApplication::GetApplicationTypeFromName(text), type) << text;

    EXPECT_EQ(QelApplication::GetNameFromApplicationType(QelApplicationType::Generic), "Generic");
    EXPECT_EQ(QelApplication::GetNameFromApplicationType(QelApplicationType::TovApplication), "TOV Application");
    EXPECT_EQ(QelApplication::GetNameFromApplicationType(static_cast<QelApplicationType>(0xE000)), "<unknown>");
}

TEST_F(Applications, AddedApplicationHasDefaultsAndIsLast) {
    // Puts one application in front, so that the one under test sits at index 1.
    root.AddApplication_ptr(0xFFFFFFFF);
    auto application = root.AddApplication_ptr(0xFFFFFFFF);
    ASSERT_TRUE(application);
    EXPECT_EQ(application->GetName(), "Application");
    EXPECT_GE(application->GetID(), 1000u);
    EXPECT_LT(application->GetID(), 1000000u);
    EXPECT_EQ(container.GetObject_ptr(application->GetID()), application);
    EXPECT_EQ(root.GetObjectIDAt(1), application->GetID());
    EXPECT_EQ(application->GetType(), 0x201u);
    EXPECT_TRUE(application->IsTypeOf(0x1));
    // 0x201 & 0x3 is 0x1, so only one of the two asked bits is present.
    EXPECT_FALSE(application->IsTypeOf(0x3));
    EXPECT_EQ(application->ApplicationType, QelApplicationType::Generic);
    // The joined text is empty only if all four parts are.
    EXPECT_EQ(application->FirstText + application->SecondText + application->ExtendedTypeUrn + application->ThirdText,
              "");
}

TEST_F(Applications, LookupByExtendedTypeUrn) {
    // A plain object filed under the application code must not pass as one.
    auto impostor = container.CreateObject_ptr<QelObject>(QelObjectHandler::Managed, std::string("Impostor"), 5000u);
    root.Add(impostor.get(), 0x201);
    auto emptyUrn = Add("");
    auto first = Add("urn:tov:app:heating");
    auto second = Add("urn:tov:app:heating");
    auto upper = Add("URN:TOV:APP:LIGHT");
    auto gone = Add("urn:tov:app:gone");
    // The local pointer still holds the object after this, so the reset below is needed to destroy
    // it. Five entries stay: the impostor, the empty URN, both heating ones and the upper-case
    // one.
    container.Remove(gone->GetID());
    gone.reset();
    ASSERT_EQ(root.GetSize(), 5u);

    // With duplicates the one added first wins; case, trailing blanks and prefixes do not match.
    const std::pair<const char*, std::shared_ptr<QelApplication>> cases[] = {
        {"", emptyUrn},
        {"urn:tov:app:heating", first},
        {"URN:TOV:APP:LIGHT", upper},
        {"urn:tov:app:light", nullptr},
        {"urn:tov:app:heating ", nullptr},
        {"urn:tov:app", nullptr},
        {"urn:tov:app:gone", nullptr},
    };
    LogCapture capture;
    for (const auto& [urn, expected] : cases) EXPECT_EQ(root.GetApplicationByExtendedTypeUrn_ptr(urn), expected) << urn;
    EXPECT_EQ(capture.Text(), "") << "a lookup logs nothing";
}

TEST_F(Applications, TakenIdCreatesNothing) {
    auto holder = root.AddApplication_ptr(2000);
    ASSERT_TRUE(holder);
    // Starts after the successful call, so only the refused attempt is recorded: first the
    // factory's line, then the collection's.
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(root.AddApplication_ptr(2000));
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{"Error | Create Object failed. [CreateObject_ptr] (qelDOMcntFactory.h)",
                                        "Error | Create application failed. [AddApplication_ptr] (qelDOMApplication.cpp)"}));
    EXPECT_EQ(root.GetObjectIds(), std::vector<DWORD>{2000});
    EXPECT_EQ(container.GetObject_ptr(2000), holder);
}

TEST_F(Applications, DestroyedApplicationLeavesRootCollection) {
    auto kept = root.AddApplication_ptr(0xFFFFFFFF);
    // Only the id is kept; a pointer held here would keep the object alive past Remove.
    const DWORD id = root.AddApplication_ptr(0xFFFFFFFF)->GetID();
    container.Remove(id);
    EXPECT_EQ(root.GetObjectIds(), std::vector<DWORD>{kept->GetID()});

    // An application of another collection leaves 43 as well.
    QelApplications other(QelObjectHandler::Unmanaged, container, "Other", 4300);
    auto elsewhere = other.AddApplication_ptr(0xFFFFFFFF);
    // Files the object in both collections, so its destruction can show which of the two drops the
    // id.
    root.Add(elsewhere.get(), 0);
    container.Remove(elsewhere->GetID());
    elsewhere.reset();
    EXPECT_EQ(root.GetObjectIds(), std::vector<DWORD>{kept->GetID()});
    EXPECT_EQ(other.GetSize(), 1u) << "only root collection 43 is tidied";
}
