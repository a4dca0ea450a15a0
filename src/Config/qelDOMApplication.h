#pragma once
// QelApplication: an application of the installation project, found by the
// URN of its extended type; QelApplications: their collection (root
// collection 43). The library reads only the extended type URN; the texts
// and the type are the host's.
#include <memory>
#include <string>
#include <string_view>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelParameterSet.h"
#include "PAL/qelTypes.h"

// Any 32-bit value may be stored; only these two have a name.
enum class QelApplicationType : DWORD {
    Generic = 0,
    TovApplication = 0xF000,
};

class QelApplication : public DOM::Typed<QelApplication, QelObject>,
                       public HasParameterSet,
                       public QelDomContainer::InContainer<QelApplication, 43> {
public:
    QelApplication(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelApplication() override;

    // Exact, case-sensitive; Generic for a text of no row.
    static QelApplicationType GetApplicationTypeFromName(std::string_view text);
    // "<unknown>" for a code of no row.
    static std::string_view GetNameFromApplicationType(QelApplicationType type);

    // Set by the host while the project is built; no lock.
    std::string FirstText;
    std::string SecondText;
    QelApplicationType ApplicationType = QelApplicationType::Generic;
    std::string ExtendedTypeUrn;
    std::string ThirdText;
};

class QelApplications : public DOM::Typed<QelApplications, QelEnum> {
public:
    QelApplications(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelApplications() override;

    // The first application in collection order whose extended type URN
    // equals `urn` byte for byte; empty when none does.
    std::shared_ptr<QelApplication> GetApplicationByExtendedTypeUrn_ptr(std::string_view urn) const;
    // A managed application named "Application", added here; empty (and
    // nothing left registered) when either step fails.
    std::shared_ptr<QelApplication> AddApplication_ptr(unsigned int id);
};
