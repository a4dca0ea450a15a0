/*
 * Checks the gateway, runtime and web configuration objects against tables of expected defaults. A
 * table row ties a member to its default text, and shared templates do the rest: build the object,
 * compare each row, move each value, call Clear once and compare again. Rows marked as kept must
 * then hold the moved value, the others their default. Separate tests cover the fixed ids, the
 * type codes and the registration in the container. A setting without a row is not checked.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMconfig.h"

namespace {

// One setting of a configuration object: read as text, moved away from its
// default, and whether Clear keeps the moved value.
template <class Config>
struct Setting {
    // Serves only to label failures.
    std::string name;
    // Reading as text lets strings, flags, integers and floating-point values share one row type.
    std::function<std::string(const Config&)> read;
    std::function<void(Config&)> change;
    std::string defaultText;
    bool keptByClear = false;
};

template <class T>
T Changed(const T& value) {
    // The branches are chosen at compile time, since adding 7 does not compile for a string. A
    // flag needs its own branch: true + 7 cast back to bool is still true. Examples: "" becomes
    // "/changed", 60 becomes 67 and -1 becomes 6.
    if constexpr (std::is_same_v<T, std::string>)
        return value + "/changed";
    else if constexpr (std::is_same_v<T, bool>)
        return !value;
    else
        return static_cast<T>(value + 7);
}

template <class Config, class Owner, class T>
Setting<Config> Row(std::string name, T Owner::*member, std::string defaultText, bool kept = false) {
    // Owner is deduced apart from Config, so a member that Config inherits from a base can be used
    // too. The lambdas copy the member pointer and therefore stay valid after this function
    // returns.
    return {std::move(name), [member](const Config& c) { return fmt::format("{}", c.*member); },
            [member](Config& c) { c.*member = Changed(c.*member); }, std::move(defaultText), kept};
}

template <class Config>
void ExpectDefaults(const Config& config, const std::vector<Setting<Config>>& table) {
    // Not fatal, so one run reports each differing setting.
    for (const auto& row : table) EXPECT_EQ(row.read(config), row.defaultText) << row.name;
}

// Moves every setting, clears and checks each: back at its default or kept.
template <class Config>
void ExpectClear(Config& config, const std::vector<Setting<Config>>& table) {
    // Holds the moved texts in table order, so changed[i] belongs to table[i].
    std::vector<std::string> changed;
    for (const auto& row : table) {
        row.change(config);
        changed.push_back(row.read(config));
        // If the moved value read like the default, the check after Clear could not tell restored
        // from kept.
        ASSERT_NE(changed.back(), row.defaultText) << row.name;
    }
    // Called once after all values have moved, so a setting that Clear forgets still shows its
    // moved value.
    config.Clear();
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i].read(config), table[i].keptByClear ? changed[i] : table[i].defaultText) << table[i].name;
}

// Defaults after construction, then Clear; the object keeps its name.
template <class Config>
void ExpectDefaultsAndClear(const std::vector<Setting<Config>>& table, const std::string& name) {
    // Must outlive the configuration, which leaves this registry when it is destroyed.
    QelDomContainer container;
    Config config(container);
    ExpectDefaults(config, table);
    ExpectClear(config, table);
    EXPECT_EQ(config.GetName(), name);
}

using G = QelGatewayConfig;
using R = QelRuntimeConfig;
using W = QelWebConfig;

std::vector<Setting<G>> GatewayTable() {
    // Formatted with the same "{}" as the rows use, so the texts agree to the last digit and
    // follow the constant if it changes.
    const std::string lon = fmt::format("{}", QelDefaultGatewayPosition.Longitude);
    const std::string lat = fmt::format("{}", QelDefaultGatewayPosition.Latitude);
    return {Row<G>("1", &G::m_dwSetting1, "0"),         Row<G>("2", &G::m_sSetting2, ""),
            Row<G>("3", &G::m_sSetting3, ""),           Row<G>("4", &G::m_sSetting4, ""),
            Row<G>("5", &G::m_sSetting5, ""),           Row<G>("6", &G::m_sSetting6, ""),
            Row<G>("7", &G::m_dwSetting7, "0"),         Row<G>("8", &G::m_sSetting8, ""),
            Row<G>("9", &G::m_sSetting9, ""),           Row<G>("10", &G::m_sSetting10, ""),
            Row<G>("11", &G::m_sSetting11, ""),         Row<G>("12", &G::m_sSetting12, ""),
            Row<G>("13", &G::m_sSetting13, ""),         Row<G>("14", &G::m_sSetting14, ""),
            Row<G>("longitude", &G::m_dLongitude, lon), Row<G>("latitude", &G::m_dLatitude, lat),
            Row<G>("17", &G::m_dwSetting17, "60")};
}

std::vector<Setting<R>> RuntimeTable() {
    // Clear must leave rows 1, 8, 9 and 10 alone: 8 moves from 120000 to 120007 and stays there,
    // while 4 moves from 4605 to 4612 and returns. A setting that changes sides needs its last
    // argument changed here.
    return {Row<R>("1", &R::m_llSetting1, "0", true),
            Row<R>("2", &R::m_bSetting2, "false"),
            Row<R>("3", &R::m_sSetting3, ""),
            Row<R>("4", &R::m_dwSetting4, "4605"),
            Row<R>("5", &R::m_dwSetting5, "600"),
            Row<R>("6", &R::m_bSetting6, "false"),
            Row<R>("7", &R::m_dwSetting7, "43200"),
            Row<R>("8", &R::m_dwSetting8, "120000", true),
            Row<R>("9", &R::m_dwSetting9, "5000", true),
            Row<R>("10", &R::m_dwSetting10, "0", true),
            Row<R>("start program thread", &R::m_bStartProgramThread, "true"),
            Row<R>("start timer thread", &R::m_bStartTimerThread, "true"),
            Row<R>("start scheduler", &R::m_bStartScheduler, "true")};
}

std::vector<Setting<W>> WebTable() {
    // No row is marked as kept, so Clear must restore each one, including those with a default
    // that is not empty, such as 26, which goes from -1 to 6 and back.
    return {Row<W>("1", &W::m_sSetting1, ""),
            Row<W>("2", &W::m_sSetting2, ""),
            Row<W>("3", &W::m_sSetting3, ""),
            Row<W>("4", &W::m_sSetting4, ""),
            Row<W>("5", &W::m_sSetting5, ""),
            Row<W>("6", &W::m_sSetting6, ""),
            Row<W>("7", &W::m_sSetting7, ""),
            Row<W>("8", &W::m_sSetting8, ""),
            Row<W>("9", &W::m_sSetting9, "/login.html"),
            Row<W>("10", &W::m_sSetting10, "/index.html"),
            Row<W>("11", &W::m_sSetting11, "/pages"),
            Row<W>("12", &W::m_sSetting12, "/pages/tabs/admin"),
            Row<W>("13", &W::m_sSetting13, "/pages/tabs/user"),
            Row<W>("14", &W::m_sSetting14, "/pages/tabs/user"),
            Row<W>("15", &W::m_sSetting15, "stringtable_de.txt"),
            Row<W>("16", &W::m_sSetting16, ""),
            Row<W>("17", &W::m_sSetting17, ""),
            Row<W>("18", &W::m_sSetting18, ""),
            Row<W>("19", &W::m_sSetting19, ""),
            Row<W>("20", &W::m_sSetting20, ""),
            Row<W>("21", &W::m_sSetting21, ""),
            Row<W>("22", &W::m_sSetting22, ""),
            Row<W>("23", &W::m_sSetting23, ""),
            Row<W>("24", &W::m_sSetting24, "/config/"),
            Row<W>("25", &W::m_sSetting25, "80:/config/"),
            Row<W>("26", &W::m_lSetting26, "-1"),
            Row<W>("27", &W::m_llSetting27, "3"),
            Row<W>("28", &W::m_llSetting28, "180"),
            Row<W>("29", &W::m_dwSetting29, "3"),
            Row<W>("30", &W::m_sSetting30, "/var/"),
            Row<W>("31", &W::m_wSetting31, "0"),
            Row<W>("32", &W::m_dwSetting32, "80"),
            Row<W>("33", &W::m_sSetting33, "")};
}

}  // namespace

TEST(ConfigObjects, FixedIdsNamesAndTypes) {
    QelDomContainer container;
    struct Expected {
        // A reference, because the test compares the object's address with the container's entry;
        // a copy would have another address.
        const QelObject& object;
        DWORD id;
        const char* name;
        DWORD type;
    };
    // All three share one container, so the test also shows that their fixed ids do not collide.
    QelGatewayConfig gateway(container);
    QelRuntimeConfig runtime(container);
    QelWebConfig web(container);
    for (const Expected& e :
         {Expected{gateway, 20, "Gateway configuration", 0x100001},
          Expected{runtime, 21, "Runtime configuration", 0x200001}, Expected{web, 22, "WEB configuration", 0x300001}}) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.object.GetID(), e.id);
        EXPECT_EQ(e.object.GetName(), e.name);
        EXPECT_EQ(e.object.GetType(), e.type);
        EXPECT_TRUE(e.object.IsTypeOf(e.type));
        EXPECT_TRUE(e.object.IsTypeOf(0x1));
        // Each type code has bit 0x1 but not 0x2, so asking for both must fail.
        EXPECT_FALSE(e.object.IsTypeOf(0x3));
        // Bit 0x1 is shared with this code as well, but 0x400000 is not, so one common bit must
        // not be enough.
        EXPECT_FALSE(e.object.IsTypeOf(0x400001));
        // Registered under the fixed id by an entry that does not own it.
        EXPECT_EQ(container.GetObject_ptr(e.id).get(), &e.object);
    }
}

TEST(ConfigObjects, LeaveTheRegistryOnDestruction) {
    QelDomContainer container;
    {
        // The inner scope ends the object's life before the registry is checked again.
        QelRuntimeConfig runtime(container);
        ASSERT_TRUE(container.GetObject_ptr(21));
    }
    EXPECT_FALSE(container.GetObject_ptr(21));
    // The factory form registers and owns it under the same id.
    auto managed = container.CreateObject_ptr<QelWebConfig>(QelObjectHandler::Managed);
    ASSERT_TRUE(managed);
    // No id was passed to the factory, so 22 comes from the class itself.
    EXPECT_EQ(managed->GetID(), 22u);
    // The registry must hand out the very object that the factory returned, not a second one.
    EXPECT_EQ(container.GetObject_ptr(22), managed);
}

TEST(ConfigObjects, GatewayDefaultsAndClearRestoresAll) {
    ExpectDefaultsAndClear<QelGatewayConfig>(GatewayTable(), "Gateway configuration");
}

TEST(ConfigObjects, RuntimeDefaultsAndClearKeepsFourSettings) {
    // The four kept settings are the rows marked true in the table; the name is checked after
    // Clear too.
    ExpectDefaultsAndClear<QelRuntimeConfig>(RuntimeTable(), "Runtime configuration");
}

TEST(ConfigObjects, WebDefaultsAndClearKeepsTheName) {
    ExpectDefaultsAndClear<QelWebConfig>(WebTable(), "WEB configuration");
}
