#include <dlfcn.h>

#include <gtest/gtest.h>

#include "PAL/qelDynamicLibraryLoader.h"
#include "support/TestSupport.h"

using Loader = qelDynamicLibraryLoader;

TEST(DynamicLibraryLoader, LoadsLooksUpAndFrees) {
    TestSupport::LogCapture capture;
    for (const bool lazy : {true, false}) {
        capture.Clear();
        void* handle = lazy ? Loader::qelLoadLibrary(TARNWICK_TEST_PLUGIN) : Loader::qelLoadLibraryEx(TARNWICK_TEST_PLUGIN, RTLD_NOW);
        ASSERT_NE(handle, nullptr);
        using InitFn = void* (*)(const char*);
        using ExitFn = int (*)(void*);
        auto init = reinterpret_cast<InitFn>(Loader::qelGetProcAddr(handle, "Init"));
        auto exit = reinterpret_cast<ExitFn>(Loader::qelGetProcAddr(handle, "Exit"));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(exit, nullptr);
        EXPECT_NE(Loader::qelGetProcAddr(handle, "InitLogging"), nullptr);
        void* instance = init("config");
        EXPECT_NE(instance, nullptr);
        EXPECT_EQ(exit(instance), 1);
        EXPECT_TRUE(Loader::qelFreeLibrary(handle));

        const auto messages = capture.Messages();
        ASSERT_EQ(messages.size(), 5u);
        EXPECT_EQ(messages[0], lazy ? std::string("qelLoadLibrary: ") + TARNWICK_TEST_PLUGIN + " succeeded!"
                                    : std::string("qelLoadLibraryEx: ") + TARNWICK_TEST_PLUGIN + " succeeded! Flags: 2");
        EXPECT_EQ(messages[1], "qelGetProcAddr: Init succeeded!");
        EXPECT_EQ(messages[4], "qelFreeLibrary succeeded!");
        EXPECT_NE(capture.Lines()[4].find("| Verbose | "), std::string::npos);
    }
}

TEST(DynamicLibraryLoader, FailuresTable) {
    TestSupport::LogCapture capture;
    EXPECT_EQ(Loader::qelLoadLibrary("/nonexistent/libmissing.so"), nullptr);
    EXPECT_EQ(Loader::qelLoadLibraryEx("/nonexistent/libmissing.so", RTLD_NOW), nullptr);
    void* handle = Loader::qelLoadLibrary(TARNWICK_TEST_PLUGIN);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Loader::qelGetProcAddr(handle, "NoSuchSymbol"), nullptr);
    EXPECT_TRUE(Loader::qelFreeLibrary(handle));
    EXPECT_EQ(Loader::qelGetProcAddr(nullptr, "malloc"), nullptr) << "a null handle never searches the process";
    EXPECT_FALSE(Loader::qelFreeLibrary(nullptr));

    const auto lines = capture.Lines();
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 7u);
    const std::string missing = "qelLoadLibrary: /nonexistent/libmissing.so failed! Error: /nonexistent/libmissing.so: ";
    EXPECT_EQ(messages[0].substr(0, missing.size()), missing);
    EXPECT_NE(messages[0].find("No such file"), std::string::npos);
    EXPECT_EQ(messages[1].rfind("qelLoadLibraryEx: /nonexistent/libmissing.so failed! Flags: 2 Error: ", 0), 0u);
    EXPECT_EQ(messages[3].rfind("qelGetProcAddr: NoSuchSymbol failed! Error: ", 0), 0u);
    EXPECT_NE(messages[3].find("NoSuchSymbol"), std::string::npos);
    EXPECT_EQ(messages[5], "qelGetProcAddr: malloc failed! Error: invalid library handle");
    EXPECT_EQ(messages[6], "qelFreeLibrary failed! Error: invalid library handle");
    for (int i : {0, 1, 3, 5, 6}) EXPECT_NE(lines[static_cast<std::size_t>(i)].find("| Error   | "), std::string::npos) << i;
    EXPECT_NE(lines[0].find("[qelLoadLibrary]"), std::string::npos) << "the function of the record";
}
