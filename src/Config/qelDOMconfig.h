#pragma once
// The configuration objects the hub embeds: QelGatewayConfig (id 20),
// QelRuntimeConfig (id 21) and QelWebConfig (id 22). The host fills them; the
// library reads only the gateway's position and the runtime's start switches.
// The settings are public fields, declared in their own structs so that their
// defaults are written once and Clear restores exactly those.
#include <string>

#include "Config/qelDOMobj.h"
#include "PAL/qelTypes.h"

// A geographic position in degrees (east and north positive).
struct QelGeoPosition {
    double Longitude;
    double Latitude;
};

// The gateway's position until the host sets one; the timer model answers it
// when there is no hub to ask.
inline constexpr QelGeoPosition QelDefaultGatewayPosition{10.45, 51.16};

struct QelGatewaySettings {
    DWORD m_dwSetting1 = 0;
    std::string m_sSetting2;
    std::string m_sSetting3;
    std::string m_sSetting4;
    std::string m_sSetting5;
    std::string m_sSetting6;
    DWORD m_dwSetting7 = 0;
    std::string m_sSetting8;
    std::string m_sSetting9;
    std::string m_sSetting10;
    std::string m_sSetting11;
    std::string m_sSetting12;
    std::string m_sSetting13;
    std::string m_sSetting14;
    double m_dLongitude = QelDefaultGatewayPosition.Longitude;  // degrees
    double m_dLatitude = QelDefaultGatewayPosition.Latitude;    // degrees
    DWORD m_dwSetting17 = 60;
};

struct QelRuntimeSettings {
    LONGLONG m_llSetting1 = 0;  // kept by Clear
    bool m_bSetting2 = false;
    std::string m_sSetting3;
    DWORD m_dwSetting4 = 4605;
    DWORD m_dwSetting5 = 600;
    bool m_bSetting6 = false;
    DWORD m_dwSetting7 = 43200;
    DWORD m_dwSetting8 = 120000;  // kept by Clear
    DWORD m_dwSetting9 = 5000;    // kept by Clear
    DWORD m_dwSetting10 = 0;      // kept by Clear
    bool m_bStartProgramThread = true;
    bool m_bStartTimerThread = true;
    bool m_bStartScheduler = true;  // also connects the scheduler to the program thread
};

struct QelWebSettings {
    std::string m_sSetting1;
    std::string m_sSetting2;
    std::string m_sSetting3;
    std::string m_sSetting4;
    std::string m_sSetting5;
    std::string m_sSetting6;
    std::string m_sSetting7;
    std::string m_sSetting8;
    std::string m_sSetting9 = "/login.html";
    std::string m_sSetting10 = "/index.html";
    std::string m_sSetting11 = "/pages";
    std::string m_sSetting12 = "/pages/tabs/admin";
    std::string m_sSetting13 = "/pages/tabs/user";
    std::string m_sSetting14 = "/pages/tabs/user";
    std::string m_sSetting15 = "stringtable_de.txt";
    std::string m_sSetting16;
    std::string m_sSetting17;
    std::string m_sSetting18;
    std::string m_sSetting19;
    std::string m_sSetting20;
    std::string m_sSetting21;
    std::string m_sSetting22;
    std::string m_sSetting23;
    std::string m_sSetting24 = "/config/";
    std::string m_sSetting25 = "80:/config/";
    LONG m_lSetting26 = -1;
    LONGLONG m_llSetting27 = 3;
    LONGLONG m_llSetting28 = 180;
    DWORD m_dwSetting29 = 3;
    std::string m_sSetting30 = "/var/";
    WORD m_wSetting31 = 0;  // flags
    DWORD m_dwSetting32 = 80;
    std::string m_sSetting33;
};

// Each class registers under its fixed id and name; the form with the
// container only is the hub's (registration mode Unmanaged).
class QelGatewayConfig : public DOM::Typed<QelGatewayConfig, QelObject>, public QelGatewaySettings {
public:
    static constexpr DWORD ObjectId = 20;

    QelGatewayConfig(ContainerManaged mode, QelDomContainer& container);
    explicit QelGatewayConfig(QelDomContainer& container);
    ~QelGatewayConfig() override;

    // Every setting back to its default, the position included.
    void Clear();
};

class QelRuntimeConfig : public DOM::Typed<QelRuntimeConfig, QelObject>, public QelRuntimeSettings {
public:
    static constexpr DWORD ObjectId = 21;

    QelRuntimeConfig(ContainerManaged mode, QelDomContainer& container);
    explicit QelRuntimeConfig(QelDomContainer& container);
    ~QelRuntimeConfig() override;

    // Every setting back to its default except settings 1, 8, 9 and 10.
    void Clear();
};

class QelWebConfig : public DOM::Typed<QelWebConfig, QelObject>, public QelWebSettings {
public:
    static constexpr DWORD ObjectId = 22;

    QelWebConfig(ContainerManaged mode, QelDomContainer& container);
    explicit QelWebConfig(QelDomContainer& container);
    ~QelWebConfig() override;

    // Every setting back to its default; the object keeps its name.
    void Clear();
};
