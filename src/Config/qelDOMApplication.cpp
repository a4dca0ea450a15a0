/*
 * Translates application types to texts and back through one table, and finds or adds applications
 * in their collection. The search walks the positions in order and compares URNs. Adding takes two
 * steps, creation by the container and then entry into the collection, and a failure of either is
 * logged and gives an empty pointer.
 */
#include "Config/qelDOMApplication.h"

#include "Include/qelTextTable.h"
#include "PAL/qelLog.h"

namespace {

// Both directions read these rows, so an enumerator without a row has no text: "TOV Application"
// gives 0xF000, and 0xF000 gives the text back.
constexpr Helper::TextRow<QelApplicationType> ApplicationTypeNames[] = {
    {"Generic", QelApplicationType::Generic},
    {"TOV Application", QelApplicationType::TovApplication},
};

}  // namespace

QelApplication::QelApplication(ContainerManaged mode, QelDomContainer& container, std::string name,
                               unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelApplication::~QelApplication() = default;

QelApplicationType QelApplication::GetApplicationTypeFromName(std::string_view text) {
    return Helper::ValueOfText(ApplicationTypeNames, text);
}

std::string_view QelApplication::GetNameFromApplicationType(QelApplicationType type) {
    return Helper::TextOfValue(ApplicationTypeNames, type);
}

QelApplications::QelApplications(ContainerManaged mode, QelDomContainer& container, std::string name,
                                 unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelApplications::~QelApplications() = default;

std::shared_ptr<QelApplication> QelApplications::GetApplicationByExtendedTypeUrn_ptr(std::string_view urn) const {
    const DWORD count = GetSize();
    // The size is read once, before the walk. A position that yields no application is skipped and
    // does not end the search.
    for (DWORD position = 0; position < count; ++position) {
        auto application = std::dynamic_pointer_cast<QelApplication>(GetObjectAt_ptr(position, QelApplication::TypeCode));
        if (application && application->ExtendedTypeUrn == urn) return application;
    }
    return {};
}

std::shared_ptr<QelApplication> QelApplications::AddApplication_ptr(unsigned int id) {
    std::shared_ptr<QelApplication> application =
        GetContainer().CreateObject_ptr<QelApplication>(Managed, std::string("Application"), id);
    if (!application) {
        QEL_LOG(Error, "Create application failed.");
        return {};
    }
    // Nothing is undone here when this step fails, so the promise that no application stays
    // registered rests on AddCreatedTo.
    if (GetContainer().AddCreatedTo(*this, *application)) return application;
    QEL_LOG(Error, "Add application failed - invalid ID = '{}'.", id);
    return {};
}
