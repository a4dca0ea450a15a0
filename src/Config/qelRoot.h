#pragma once
// QelRoot (object 2, "Root"): the fixed top of every project. It embeds the
// root collections, the gateway's own device, channels and datapoint, and
// holds the container's table of field-handler names. Each member registers
// itself under its fixed id with an entry that does not own it, so the rest
// of the model finds root collection N by id N.
//
// No lock of its own: the collections and id lists lock themselves, each
// operation for itself; ClearAll as a whole is not atomic.
#include <memory>
#include <string>

#include "Config/qelChannelConnector.h"
#include "Config/qelDOMApplication.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMGroup.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelDOMobjRef.h"
#include "Config/qelDOMtypedElement.h"
#include "Config/qelFieldHandler.h"

class QelRoot : public DOM::Typed<QelRoot, QelObject> {
public:
    static constexpr DWORD ObjectId = 2;
    // The root collection of programs.
    static constexpr DWORD ProgramsId = 15;
    // The structure collection's members, created by ManageStructure.
    static constexpr DWORD LinksId = 301;
    static constexpr DWORD ScenesId = 401;

    QelRoot(ContainerManaged mode, QelDomContainer& container);
    // Registration mode Unmanaged: the form the hub embeds.
    explicit QelRoot(QelDomContainer& container);
    ~QelRoot() override;

    // Empties the text; unless `textOnly` or the container is being
    // destroyed, also empties the root collections (not 35 to 38) and their
    // member collections, then enters the fixed members again. Nothing is
    // unregistered.
    void ClearAll(bool textOnly);
    // Collections 301 "Links" and 401 "Scenes" in collection 6: a registered
    // collection of that id is entered as it is, otherwise a new one created.
    void ManageStructure();
    // The gateway objects in collections 3, 4 and 5, their lists and links.
    void ManageGWDevices();
    // Registers the root and every member again under its fixed id, after the
    // registry was emptied; an Error line for each one that got another id.
    void RegisterAgain();

    // Stored for the host; ClearAll empties it.
    std::string m_sText;
    QelUsers m_Users;
    QelGroups m_Groups;
    QelDevices m_Devices;
    QelChannels m_Channels;
    QelDPs m_DataPoints;
    QelEnum m_Structure;
    QelEnum m_Programs;
    QelDevice m_GatewayDevice;
    QelChannel m_GatewayChannel;
    QelVarDP m_GatewayDP;
    QelChannel m_StateVariablesChannel;
    QelEnum m_Rules;
    QelEnum m_Calendars;
    QelEnum m_Conditions;
    QelEnum m_SingleConditions;
    QelEnum m_Destinations;
    QelEnum m_SingleDestinations;
    QelApplications m_Applications;
    QelComponents m_Components;
    QelChannelViews m_ChannelViews;
    QelChannelRefs m_ChannelRefs;
    QelTypedElement m_TypedElements;
    QelObjectRefs m_ObjectRefs;
    QelChannelConnectors m_ChannelConnectors;
    QelChannelMappings m_ChannelMappings;
    QelProjectParts m_ProjectParts;
    // The container's one table, shared with every object that names a
    // field handler; names are never removed.
    std::shared_ptr<QelFieldHandlerTable> m_FieldHandlerNames;
};
