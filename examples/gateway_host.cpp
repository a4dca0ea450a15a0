// A small gateway host: configures logging, logs to the console, to a
// size-rotated file and, when a server is given, to a remote syslog server;
// prints figures of the platform layer, converts a value into its KNX
// payload, checks a user's password and web token, pages through a sorted
// collection, loads a project under the hub (a user whose password is stored
// under the host's key, applications found by their URN, a device whose
// channel's variable datapoint goes out through the host's write hook, a KNX
// datapoint whose value goes to its group address through the host's KNX
// stack), logs the user in, clears the project and loads it again, shows
// today's sunrise and sunset at the gateway's default position, runs a host
// timer, runs the runtime over a small project (a link, a delayed program
// write and a long-poll client), shows the device's network information and
// opens a TLS client context.
//
//   gateway-host [log-directory [syslog-server[:port] [rfc5424]]]
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Config/qelAuthKeys.h"
#include "Common/AstroFunctions.h"
#include "Config/qelAuthUserManager.h"
#include "Config/qelAuthentification.h"
#include "Config/qelCondition.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMApplication.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMconfig.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelDestination.h"
#include "Config/qelKnxCodec.h"
#include "Config/qelManageDP.h"
#include "Config/qelManageObj.h"
#include "Config/qelRule.h"
#include "Config/qelValue.h"
#include "PAL/qelDeviceInfoLx.h"
#include "PAL/qelEncoding.h"
#include "PAL/qelLog.h"
#include "PAL/qelOpenSsl.h"
#include "PAL/qelSysUtils.h"
#include "PAL/qelTimer.h"
#include "PAL/qel_ntl.h"
#include "Runtime/qelRT.h"
#include "Time/qelTime.h"

namespace {

struct Options {
    std::string logDirectory = "gateway-logs";
    std::string syslogServer;
    std::uint16_t syslogPort = 514;
    bool rfc5424 = false;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    if (argc > 1) options.logDirectory = argv[1];
    if (argc > 2) {
        std::string server = argv[2];
        if (const auto colon = server.find(':'); colon != std::string::npos) {
            options.syslogPort = static_cast<std::uint16_t>(std::stoul(server.substr(colon + 1)));
            server.resize(colon);
        }
        options.syslogServer = server;
    }
    options.rfc5424 = argc > 3 && std::string(argv[3]) == "rfc5424";
    return options;
}

void ConfigureLogging(const Options& options) {
    g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Info);
    g_sc->SetLogFilePath(options.logDirectory + "/gateway.log");
    g_sc->MaximumFileSize = 4096;
    g_sc->RotatedFiles = 2;
    std::uint32_t outputs = QelLogConsole | QelLogFile;
    if (!options.syslogServer.empty()) {
        g_sc->SyslogServer = IpAddress2DWORD(options.syslogServer);
        g_sc->SyslogPort = options.syslogPort;
        g_sc->Rfc5424 = options.rfc5424;
        outputs |= QelLogRemoteSyslog;
    }
    g_sc->OutputFlags = outputs;
}

void PrintSystemFigures() {
    fmt::print("platform:      {}\n", GetPlatformString());
    fmt::print("uptime:        {} s\n", GetUptime().count());

    QelProcessMemoryInfo memory;
    if (memory.UpdateSelfMemory())
        fmt::print("memory:        {} pages total, {} resident\n", memory[QelProcessMemoryInfo::Size].Current,
                   memory[QelProcessMemoryInfo::Resident].Current);

    for (const char* text : {"192.168.1.10", "127.0.0.1", "192.168.1"}) {
        const std::uint32_t address = IpAddress2DWORD(text);
        fmt::print("address:       {:<14} -> 0x{:08X} -> {}\n", text, address, DWORD2IpAddress(address));
    }
    fmt::print("localhost:     {}\n", DWORD2IpAddress(GetHostByName("localhost")));
}

void PrintNetwork() {
    const std::string interfaceName = GetDefaultInterface();
    fmt::print("interface:     '{}' {}/{} mac {}\n", interfaceName, GetIpAddress(interfaceName),
               GetSubnetMask(interfaceName), GetMacAddress(interfaceName));
    fmt::print("gateway:       {} metric {}\n", GetDefaultGateway(interfaceName),
               GetMetricForDefaultGateway(interfaceName));
    fmt::print("name server:   '{}'\n", GetDefaultNameServer(0));
}

// The library trusts no authority by itself: the host hands over the
// system's bundle when its sockets are to reach servers it certifies.
void PrintTls() {
    QelOpenSsl client;
    const bool open = client.Open();
    const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
    const bool trusted = open && boost::filesystem::exists(bundle) && client.AddCARootCertificate(bundle, nullptr);
    fmt::print("tls client:    {}, trust anchors {}\n", open ? "open" : "not open", trusted ? "loaded" : "none");
}

void PrintTimeAndEncodings() {
    const QEL::Time now = QEL::Time::Now();
    fmt::print("now (UTC):     {}\n", now.Format());
    if (const auto* zone = QEL::Time::CurrentZone())
        fmt::print("now (local):   {}\n", now.ToZoneTime(zone).Format(QEL::Time::ZONED_FORMAT));
    fmt::print("clock:         {}\n", qel_time::GetLocalTime().format("%Y-%m-%d %H:%M:%S", true));

    std::string encoded;
    EncodeBase64(std::string("gateway"), encoded);
    fmt::print("base64:        gateway -> {}\n", encoded);
}

// Today's sun times where the gateway stands until the host sets its position.
void PrintSunTimes() {
    const qel_time today = qel_time::GetLocalTime();
    const auto [longitude, latitude] = QelDefaultGatewayPosition;
    const qel_time sunrise = GetSunriseTime(today, longitude, latitude, true);
    const qel_time sunset = GetSunsetTime(today, longitude, latitude, true);
    fmt::print("sun:           rises {}, sets {} (local) at {} N, {} E\n", sunrise.format("%H:%M", true),
               sunset.format("%H:%M", true), latitude, longitude);
}

// A periodic host timer: OnTimer runs on a "TimerTrigger" thread.
class HeartbeatTimer : public QelTimer {
public:
    HeartbeatTimer() : QelTimer("Heartbeat") {}
    ~HeartbeatTimer() override { Close(); }
    int Ticks() const { return m_ticks; }

private:
    DWORD OnTimer() override {
        QEL_LOG(Info, "Timer tick {}", ++m_ticks);
        return 0;
    }
    std::atomic<int> m_ticks{0};
};

void RunTimer() {
    HeartbeatTimer timer;
    timer.Create(std::chrono::milliseconds(100), std::chrono::milliseconds(100), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    timer.Close();
    fmt::print("timer:         {} ticks in 350 ms\n", timer.Ticks());
}

void RunUsersAndTokens() {
    Auth::UserManager users;
    const Auth::User anna = users.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    anna.SetPassword("correct horse", Auth::AuthType{0}, false);
    fmt::print("password:      right {}, wrong {}\n", anna.CheckPassword("correct horse", Auth::AuthType{0}),
               anna.CheckPassword("wrong", Auth::AuthType{0}));
    const auto keys = Auth::JWT::KeyPair::Create();
    if (!keys) return;
    users.SetJWT(*keys, "gateway");
    if (const auto token = users.GetJWTForUser(anna)) {
        const Auth::User back = users.GetUserByJWT(Auth::JWT::Token(*token));
        fmt::print("web token:     {} characters, verified for '{}'\n", token->size(), back.GetName());
    }
}

void RunValues() {
    QELVALUE temperature(QelValueType::Temperature);
    temperature = 21.5;
    unsigned char payload[8] = {};
    unsigned int length = sizeof payload;
    if (QelValueToByteArray(temperature, payload, length))
        fmt::print("value:         {} -> KNX {:02X}\n", temperature.ToString(),
                   fmt::join(payload, payload + length, " "));
}

// Members sorted by their dotted indices, listed a page at a time as the
// host's pages ask for them, then deleted from the model.
void RunCollections() {
    QelDomContainer container;
    QelEnum rooms(QelObjectHandler::Unmanaged, container, "Rooms", 1000);
    const std::pair<const char*, const char*> members[] = {
        {"Cellar", "3"}, {"Kitchen", "1.10"}, {"Hall", "1.2"}, {"Attic", ""}, {"Garage", "2"}};
    for (const auto& [name, index] : members)
        rooms.AddSorted(container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, name, 0xFFFFFFFF), index);

    std::string unused;
    const DWORD total = rooms.EnumNames(unused, 0xFFFFFFFF, 0);
    // A page of 2 brings up to 3 names: the last one starts the next page.
    for (DWORD start = 0; start < total; start += 2) {
        std::string page;
        rooms.EnumNames(page, start, 2);
        std::replace(page.begin(), page.end(), '\t', ',');
        fmt::print("rooms page:    from {}: {}\n", start, page);
    }
    fmt::print("next index:    {}\n", rooms.GetNextSortIndex());
    rooms.DeleteAll(QelEnum::Unlink);
    fmt::print("deleted:       {} left, {} registered\n", rooms.GetSize(), container.GetCount());
}

// The host's write hook of variable datapoints: the field-handler name tells
// it where the value goes.
bool WriteToField(void* instance, std::string_view fieldHandler, const QelDP& dp, const QELVALUE& value,
                  unsigned int triggerId, std::string_view user) {
    fmt::print("write hook:    {} <- {} from '{}' (trigger {:#x}, data '{}')\n", fieldHandler, value.ToString(),
               dp.GetName(), triggerId, user);
    ++*static_cast<int*>(instance);
    return true;
}

// The host's KNX stack: the group write hook packs the value as the group
// address's datapoint type asks (a 2-byte float here) and sends it.
bool SendGroupTelegram(void* parameter, QelKnxDP& dp, const QELVALUE& value, unsigned int) {
    unsigned char payload[2] = {};
    unsigned int length = sizeof payload;
    if (!QelValueToByteArray(value, payload, length)) return false;
    fmt::print("knx telegram:  {} <- {:02X} from '{}'\n", QelKnxDP::StringFromAddress(dp.GetWriteAddress(), false),
               fmt::join(payload, payload + length, " "), dp.GetName());
    ++*static_cast<int*>(parameter);
    return true;
}

// The project a host loads under its hub: a user whose password is stored
// in the form made under the host's 16-byte key, two applications, a
// device whose main channel carries a variable datapoint, and a KNX
// datapoint on group address 1/2/3. The device names the field handler and
// is written as a whole.
struct Project {
    std::shared_ptr<QelDevice> device;
    std::shared_ptr<QelChannel> channel;
    std::shared_ptr<QelVarDP> setpoint;
    std::shared_ptr<QelKnxDP> temperature;
};

Project LoadProject(QelDOM& dom, const QelAuthentification& passwords) {
    QelRoot& root = dom.m_Root;
    const auto anna = DOM::AddUser(dom, 0xFFFFFFFF);
    anna->SetName("anna");
    anna->SetPasswordHash(passwords.EncodePwd("correct horse", QelAuthentification::KeyedMD5Hex));

    DOM::AddApplication(dom, 0xFFFFFFFF)->ExtendedTypeUrn = "urn:tov:app:lighting";
    const auto heating = DOM::AddApplication(dom, 0xFFFFFFFF);
    heating->ExtendedTypeUrn = "urn:tov:app:heating";
    heating->ApplicationType = QelApplicationType::TovApplication;

    Project project;
    project.device = root.m_Devices.AddDevice_ptr(0xFFFFFFFF);
    project.device->SetName("Heating controller");
    project.device->SetFieldHandler("heating/room-1");
    project.channel = root.m_Channels.AddChannel_ptr(0xFFFFFFFF);
    project.channel->SetChannelType(QelChannel::GetChannelTypeFromName("Heating"));
    project.channel->SetDevice_ptr(project.device);
    project.device->GetChannelIds().Add(*project.channel);
    project.setpoint = DOM::AddVarDP(dom, 0xFFFFFFFF);
    project.setpoint->SetName("Setpoint");
    project.setpoint->SetValueType(QelValueType::Temperature);
    project.setpoint->SetOperations(QelDP::WRITE);
    project.channel->GetDataPointIds().Add(*project.setpoint);
    project.setpoint->SetChannel_ptr(project.channel);
    project.temperature = DOM::AddKnxDP(dom, 0xFFFFFFFF);
    project.temperature->SetName("Living room");
    project.temperature->SetValueType(QelValueType::Temperature);
    project.temperature->SetWriteAddress(QelKnxDP::AddressFromString("1/2/3"));
    return project;
}

void PrintProject(const char* when, const QelDOM& dom) {
    const QelRoot& root = dom.m_Root;
    fmt::print("project:       {:<9} {} objects; {} user(s), {} application(s), {} device(s), {} datapoint(s)\n", when,
               dom.GetContainer().GetCount(), root.m_Users.GetSize(), root.m_Applications.GetSize(),
               root.m_Devices.GetSize(), root.m_DataPoints.GetSize());
}

// The host makes the hub over the global container (id lists resolve
// through it), loads the project, logs a user in, writes the device, then
// clears the project and loads it again under the same ids.
void RunProject() {
    QelAuthentification::PasswordKey key{};
    std::random_device random;
    for (auto& byte : key) byte = static_cast<unsigned char>(random());
    const QelAuthentification passwords(key);  // a real host reads the key from its settings
    int writes = 0;
    int telegrams = 0;
    QelDP::SetDefaultWriteHandler(&WriteToField, &writes);  // before the runtime would start
    QelKnxDP::sm_pwriteParameter = &telegrams;
    QelKnxDP::sm_writeHandler = &SendGroupTelegram;

    const auto dom = std::make_shared<QelDOM>(*GetGlobalContainer());
    PrintProject("empty", *dom);
    Project project = LoadProject(*dom, passwords);
    PrintProject("loaded", *dom);
    fmt::print("login:         right password -> ID {}, wrong -> {:#x}\n",
               passwords.UserAuthenification("anna", "correct horse"),
               passwords.UserAuthenification("anna", "wrong"));
    if (auto found = dom->m_Root.m_Applications.GetApplicationByExtendedTypeUrn_ptr("urn:tov:app:heating"))
        fmt::print("application:   ID {} ({}) for {}\n", found->GetID(),
                   QelApplication::GetNameFromApplicationType(found->ApplicationType), found->ExtendedTypeUrn);

    QELVALUE value(QelValueType::Temperature);
    value = 21.5;
    const bool written = project.device->SetState(value, 0xFFFFFFFF, "s:gateway-host;h:comfort");
    fmt::print("device:        '{}' with a {} channel, default write datapoint ID {}\n", project.device->GetName(),
               QelChannel::GetNameFromChannelType(project.channel->GetChannelType()),
               project.channel->GetDefaultDPWrite());
    fmt::print("data point:    '{}' (ID {}) = {} after {} write(s), {}\n", project.setpoint->GetName(),
               project.setpoint->GetID(), project.setpoint->GetValue().ToString(), writes,
               written ? "stored" : "refused");
    const bool sent = project.temperature->SetState(value, 0xFFFFFFFF);
    fmt::print("knx datapoint: '{}' (ID {}) = {} after {} telegram(s), {}\n", project.temperature->GetName(),
               project.temperature->GetID(), project.temperature->GetValue().ToString(), telegrams,
               sent ? "stored" : "refused");
    const DWORD deviceId = project.device->GetID();
    project = {};

    dom->ClearDOM();
    PrintProject("cleared", *dom);
    project = LoadProject(*dom, passwords);
    PrintProject("reloaded", *dom);
    fmt::print("reloaded:      device ID {} (was {}), login -> ID {}, modified {}\n", project.device->GetID(), deviceId,
               passwords.UserAuthenification("anna", "correct horse"), dom->m_bModified.load());
    QelDP::SetDefaultWriteHandler(nullptr, nullptr);
    QelKnxDP::sm_writeHandler = nullptr;
    QelKnxDP::sm_pwriteParameter = nullptr;
}

// The host's scheduler: the jobs programs file, run when the host decides
// their time has come.
class HostScheduler {
public:
    struct Job {
        unsigned int program, target;
        QELVALUE value;
        unsigned int delay;
    };
    explicit HostScheduler(QelDOM& dom) : m_dom(dom) {
        m_cookie = dom.RegisterOnScheduler(
            [this](unsigned int program, unsigned int target, const QELVALUE& value, unsigned int delay, unsigned int,
                   const std::string&) {
                m_jobs.push_back({program, target, value, delay});
                return true;
            },
            [this](unsigned int program, unsigned int) {
                std::erase_if(m_jobs, [program](const Job& job) { return job.program == program; });
                return true;
            },
            [this](unsigned int program) {
                return std::any_of(m_jobs.begin(), m_jobs.end(), [program](const Job& job) { return job.program == program; });
            });
    }
    ~HostScheduler() { m_dom.UnregisterOnScheduler(m_cookie); }
    // Runs the jobs due within `seconds`, then tells each program whose run is over.
    void Run(unsigned int seconds) {
        std::vector<Job> due;
        std::erase_if(m_jobs, [&](Job& job) {
            if (job.delay > seconds) return (job.delay -= seconds, false);
            due.push_back(job);
            return true;
        });
        for (const Job& job : due) {
            if (auto dp = std::dynamic_pointer_cast<QelDP>(m_dom.GetContainer().GetObject_ptr(job.target)))
                dp->SetState(job.value, job.program);
            if (auto program = std::dynamic_pointer_cast<QelDOMPrg>(m_dom.GetContainer().GetObject_ptr(job.program));
                program && !m_dom.ExistSchedulerEntry(job.program))
                program->SetRunningState(false);
        }
    }
    std::size_t Pending() const { return m_jobs.size(); }

private:
    QelDOM& m_dom;
    DWORD m_cookie = 0;
    std::vector<Job> m_jobs;
};

QELVALUE Binary(bool on) {
    QELVALUE value(QelValueType::Binary);
    value = on ? 1 : 0;
    return value;
}

// A motion light: "Motion = 1" switches the KNX light on at once and off two
// minutes later; a timer and an evening scene sit beside it in the project.
void RunMotionLight() {
    int telegrams = 0;
    QelKnxDP::sm_pwriteParameter = &telegrams;
    QelKnxDP::sm_writeHandler = &SendGroupTelegram;
    const auto dom = std::make_shared<QelDOM>(*GetGlobalContainer());
    HostScheduler scheduler(*dom);

    const auto motion = DOM::AddVarDP(*dom, 0xFFFFFFFF);
    motion->SetName("Motion");
    motion->SetValueType(QelValueType::Integer);
    const auto light = DOM::AddKnxDP(*dom, 0xFFFFFFFF);
    light->SetName("Hall light");
    light->SetValueType(QelValueType::Binary);
    light->SetWriteAddress(QelKnxDP::AddressFromString("1/1/7"));
    const auto timer = DOM::AddTimerDP(*dom, 0xFFFFFFFF, true);
    timer->SetName("Night timer");
    const auto scene = DOM::AddMapDP(*dom, 0xFFFFFFFF, false);
    scene->SetName("Evening");
    scene->SetMappingType(QelMapDP::Type::Scene);
    scene->SetValueType(QelValueType::Byte);
    scene->SetSceneNumber(1);
    scene->AddDestinationDP(light->GetID());
    scene->SetDestinationValue(light->GetID(), Binary(true));
    if (auto scenes = std::dynamic_pointer_cast<QelEnum>(dom->GetContainer().GetObject_ptr(QelRoot::ScenesId)))
        scenes->Add(scene, scene->GetType());

    const unsigned int id = QelManageObj::CreateProgram(*dom, "Motion light", true);
    const auto program = std::dynamic_pointer_cast<QelDOMPrg>(dom->GetContainer().GetObject_ptr(id));
    const auto rule = program->GetRule();
    QelSingleCondition* single = rule->AddCondition()->AddSingleCondition();
    single->m_ConditionType = QelSingleCondition::DP_EXACTVALUE;
    single->m_TriggerType = QelSingleCondition::DP_VALUE_UPDATE;
    single->m_valLeft = QELVALUE(QelValueType::ObjectId);
    single->m_valLeft.Data.DWord = motion->GetID();
    single->m_valLeft.State = QelValueState::Missing;
    single->m_valRight1 = QELVALUE(QelValueType::Integer);
    single->m_valRight1 = 1;
    single->m_bRight1Converted = true;
    QelDestination& actions = *rule->GetDestinationObject();
    actions.AddDestinationDP(light->GetID(), true);
    actions.AddDestinationDP(light->GetID(), true);
    actions.GetSingleDestinationAt(0)->m_Value = Binary(true);
    actions.GetSingleDestinationAt(1)->m_Value = Binary(false);
    QELVALUE delay(QelValueType::Delay);
    delay.Data.Time.SetTime(0, 2, 0, false);
    actions.GetSingleDestinationAt(1)->m_Delay = delay;
    program->SetRestart(true);
    fmt::print("program:       '{}' (ID {}) over '{}', beside timer '{}' and scene '{}'\n", program->GetName(), id,
               light->GetName(), timer->GetName(), scene->GetName());

    QELVALUE moved(QelValueType::Integer);
    moved = 1;
    motion->SetValue(moved, true, false, "");
    program->SetState(moved, motion->GetID());
    scheduler.Run(0);
    fmt::print("motion:        light {}, program running {}, {} job(s) pending\n", light->GetValue().ToString(),
               program->GetValue().ToString(), scheduler.Pending());
    scheduler.Run(120);
    fmt::print("two min later: light {}, program running {}, {} telegram(s)\n", light->GetValue().ToString(),
               program->GetValue().ToString(), telegrams);
    unsigned int uses = 0;
    QelManageDP::GetDPUsageCountCollections(*dom, light->GetID(), uses);
    fmt::print("usage:         '{}' is used {} time(s) (scene and program)\n", light->GetName(), uses);
    QelManageObj::DeleteObject(*dom, id);
    QelManageDP::GetDPUsageCountCollections(*dom, light->GetID(), uses);
    fmt::print("deleted:       program gone, '{}' used {} time(s)\n", light->GetName(), uses);
    dom->ClearDOM();
    QelKnxDP::sm_writeHandler = nullptr;
    QelKnxDP::sm_pwriteParameter = nullptr;
}

// The host's KNX stack while the runtime runs: it remembers each group
// telegram with the thread that sent it.
struct RuntimeBus {
    std::mutex lock;
    std::vector<std::string> telegrams;

    static bool Send(void* parameter, QelKnxDP& dp, const QELVALUE& value, unsigned int) {
        char thread[32] = {};
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        auto& bus = *static_cast<RuntimeBus*>(parameter);
        std::lock_guard guard(bus.lock);
        bus.telegrams.push_back(fmt::format("{} <- {} (from '{}' on {})",
                                            QelKnxDP::StringFromAddress(dp.GetWriteAddress(), false),
                                            value.ToString(), dp.GetName(), thread));
        return true;
    }
    void Print() {
        std::lock_guard guard(lock);
        for (const std::string& t : telegrams) fmt::print("  telegram:    {}\n", t);
        telegrams.clear();
    }
};

// The runtime over a small project: a wall switch linked to a hall lamp and
// a program that switches the lamp off again one second after the switch
// turned it on. A long-poll client watches both while the bus sets the
// switch, then the runtime halts.
void RunRuntime() {
    RuntimeBus bus;
    QelKnxDP::sm_pwriteParameter = &bus;
    QelKnxDP::sm_writeHandler = &RuntimeBus::Send;
    const auto dom = std::make_shared<QelDOM>(*GetGlobalContainer());
    QelDomContainer& container = dom->GetContainer();
    const auto channel = container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::string("Hall"),
                                                                0xFFFFFFFF);
    const auto knx = [&](const char* name, const char* address) {
        auto dp = DOM::AddKnxDP(*dom, 0xFFFFFFFF);
        dp->SetName(name);
        dp->SetValueType(QelValueType::Binary);
        dp->SetWriteAddress(QelKnxDP::AddressFromString(address));
        channel->GetDataPointIds().Add(*dp);
        dp->SetChannel_ptr(channel);
        return dp;
    };
    const auto wallSwitch = knx("Wall switch", "1/2/10");
    const auto lamp = knx("Hall lamp", "1/2/11");
    const auto link = DOM::AddMapDP(*dom, 0xFFFFFFFF, false);
    link->SetName("Switch to lamp");
    link->SetMappingType(QelMapDP::Type::Link);
    link->SetValueType(QelValueType::Binary);
    link->AddSourceDP(wallSwitch->GetID());
    link->AddDestinationDP(lamp->GetID());
    if (auto links = std::dynamic_pointer_cast<QelEnum>(container.GetObject_ptr(QelRoot::LinksId)))
        links->Add(link.get(), link->GetType());

    const unsigned int id = QelManageObj::CreateProgram(*dom, "Lamp off after a second", true);
    const auto program = std::dynamic_pointer_cast<QelDOMPrg>(container.GetObject_ptr(id));
    const auto rule = program->GetRule();
    QelSingleCondition* single = rule->AddCondition()->AddSingleCondition();
    single->m_ConditionType = QelSingleCondition::DP_EXACTVALUE;
    single->m_TriggerType = QelSingleCondition::DP_VALUE_UPDATE;
    single->m_valLeft = QELVALUE(QelValueType::ObjectId);
    single->m_valLeft.Data.DWord = wallSwitch->GetID();
    single->m_valLeft.State = QelValueState::Missing;
    single->m_valRight1 = Binary(true);
    single->m_bRight1Converted = true;
    QelDestination& actions = *rule->GetDestinationObject();
    actions.AddDestinationDP(lamp->GetID(), true);
    actions.GetSingleDestinationAt(0)->m_Value = Binary(false);
    QELVALUE delay(QelValueType::Delay);
    delay.Data.Time.SetTime(0, 0, 1, false);
    actions.GetSingleDestinationAt(0)->m_Delay = delay;

    dom->m_bModified = false;
    QelRT runtime(dom);
    runtime.Run();
    // The timers are initialised: the host says so, until the program
    // thread's start-up update has returned.
    for (int i = 0; i < 5000 && !dom->m_bModified.load(); ++i) {
        runtime.GetTimerThread().FinishedDPInit();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fmt::print("runtime:       running, timers {}\n", dom->m_bModified.load() ? "reported initialised" : "still initialising");

    const DWORD client = dom->RegisterClientForEvent();
    dom->ClientEventRequestAddObjectID(client, wallSwitch->GetID());
    dom->ClientEventRequestAddObjectID(client, lamp->GetID());
    std::string answer;
    DWORD changes = 0;
    std::thread poll([&] { changes = dom->ClientEventPollData(client, answer); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread telegram([&] { wallSwitch->SetValue(Binary(true), false, false, ""); });
    telegram.join();
    poll.join();
    fmt::print("switch on:     lamp {}, program running {}\n", lamp->GetValue().ToString(),
               program->GetValue().ToString());
    fmt::print("long poll:     client {}, {} change(s): {}\n", client, changes, answer);
    for (int i = 0; i < 300 && (static_cast<bool>(lamp->GetValue()) || static_cast<bool>(program->GetValue())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fmt::print("a second on:   lamp {}, program running {}\n", lamp->GetValue().ToString(),
               program->GetValue().ToString());
    bus.Print();
    dom->UnregisterClientForEvent(client);
    fmt::print("halt:          {}\n", runtime.Halt() ? "stopped" : "was not running");
    dom->ClearDOM();
    QelKnxDP::sm_writeHandler = nullptr;
    QelKnxDP::sm_pwriteParameter = nullptr;
}

void ListLogFiles(const std::string& directory) {
    for (const auto& entry : boost::filesystem::directory_iterator(directory))
        fmt::print("log file:      {} ({} bytes)\n", entry.path().filename().string(),
                   boost::filesystem::file_size(entry));
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    ConfigureLogging(options);
    QEL_LOG(Info, "Gateway host starting, logging to {}", g_sc->GetLogFilePath());
    if (!options.syslogServer.empty())
        QEL_LOG(Info, "Remote syslog to {}:{}", options.syslogServer, options.syslogPort);
    PrintSystemFigures();
    PrintNetwork();
    PrintTls();
    PrintTimeAndEncodings();
    PrintSunTimes();
    RunValues();
    RunUsersAndTokens();
    RunCollections();
    RunProject();
    RunMotionLight();
    RunRuntime();
    RunTimer();
    for (int i = 0; i < 60; ++i) QEL_LOG(Info, "Heartbeat {}", i);  // enough to rotate the 4 KiB file
    QEL_LOG(Warning, "Gateway host done");
    std::fflush(stdout);
    ListLogFiles(options.logDirectory);
    return 0;
}
