// QelManageDP: creation of datapoints by type code and their default metadata.
#include <optional>
#include <string_view>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMenum.h"
#include "Config/qelManageDP.h"
#include "Config/qelRoot.h"
#include "PAL/qelLog.h"

namespace {

// These codes are compared for equality, so a code that differs in a single bit takes the fallback
// in CollectionFor.
constexpr unsigned int kMapType = 0x10041;
constexpr unsigned int kCalendarType = 0x40141;
constexpr unsigned int kProgramType = 0x50041;
constexpr DWORD kCalendarsId = 34;
constexpr DWORD kDataPointsId = 5;

// Chooses the root collection from the type code. Only a map needs the object itself, because its
// collection depends on its mapping type, which must therefore be set before this call. An empty
// result means the datapoint belongs in no collection, which is different from the fallback.
std::optional<DWORD> CollectionFor(unsigned int typeCode, const QelDP& dataPoint) {
    if (typeCode == kMapType) {
        const auto* map = dynamic_cast<const QelMapDP*>(&dataPoint);
        if (map == nullptr) return std::nullopt;
        switch (map->GetMappingType()) {
            case QelMapDP::Type::Link: return QelRoot::LinksId;
            case QelMapDP::Type::Scene:
            case QelMapDP::Type::SceneManager: return QelRoot::ScenesId;
            default: return std::nullopt;
        }
    }
    if (typeCode == kCalendarType) return kCalendarsId;
    if (typeCode == kProgramType) return QelRoot::ProgramsId;
    // Any code other than the three above ends here, so an ordinary datapoint code such as 0x30041
    // yields collection 5.
    return kDataPointsId;
}

using VT = QelValueType;
using ST = QelDP::QelValueSubType;

// One row of the default metadata; an empty sub-type matches any, an empty
// text leaves its key alone. Rows are searched in order.
struct MetadataRow {
    VT type;
    std::optional<ST> subType;
    std::string_view min, max, unit;
};

// Within a type, rows with a sub-type must stand before the row without one, because the first
// match wins. Float with Degree finds "0.00" to "360.00"; if the general Float row came first it
// would get "0" to "4294967295". Temperature has no general row, so its other sub-types match
// nothing.
constexpr MetadataRow kMetadata[] = {
    {VT::Binary, {}, "0", "1", {}},
    {VT::Float, ST::Velocity, "-670760.00", "670760.00", "km/h"},
    {VT::Float, ST::ValueS, "-670760.00", "670760.00", "K"},
    {VT::Float, ST::ValueU, "0.00", "670760.00", "Lux"},
    {VT::Float, ST::Current, "0.00", "670760.00", "Ampere"},
    {VT::Float, ST::Voltage, "0.00", "670760.00", "Volt"},
    {VT::Float, ST::Power, "0.00", "670760.00", "kWh"},
    {VT::Float, ST::Temperature, "-273.00", "670760.00", "C"},
    {VT::Float, ST::Degree, "0.00", "360.00", "grad"},
    {VT::Float, ST::Lux, "0.00", "670760.00", "Lux"},
    {VT::Float, {}, "0", "4294967295", {}},
    {VT::Integer, {}, "-2147483648", "2147483647", {}},
    {VT::Byte, ST::ByteCounter, "-128", "127", {}},
    {VT::Byte, ST::CharAscii, "0", "127", {}},
    {VT::Byte, {}, "0", "255", {}},
    {VT::Word, ST::WordCounter, "-32768", "32767", {}},
    {VT::Word, {}, "0", "65535", {}},
    {VT::DWord, ST::DWordCounter, "-2147483648", "2147483647", {}},
    {VT::DWord, {}, "0", "4294967295", {}},
    {VT::RelScaling, {}, "0.00", "1.00", "%"},
    {VT::Scaling, {}, "0.00", "1.00", "%"},
    {VT::Percent, {}, "0.00", "1.00", "%"},
    {VT::Percentage, {}, "0.00", "1.00", "%"},
    {VT::SceneNumber, {}, "0", "255", {}},
    {VT::Temperature, ST::Generic, "-273.00", "670760.00", "C"},
    {VT::Temperature, ST::Temperature, "-273.00", "670760.00", "C"},
};

// Returns a pointer into the constant table, so it stays valid and nobody owns it. Null means that
// no row fits the pair, which the caller treats as nothing to set.
const MetadataRow* MetadataFor(VT type, ST subType) {
    for (const MetadataRow& row : kMetadata)
        if (row.type == type && (!row.subType || *row.subType == subType)) return &row;
    return nullptr;
}

}  // namespace

// Creates the object through the container, checks its class, sets the mapping type and finally
// lists it in a collection. An empty result means no datapoint was made; a missing collection is
// not reported.
std::shared_ptr<QelDP> QelManageDP::CreateDP_ptr(QelDOM& dom, QelObjectHandler::ContainerManaged mode,
                                                 std::string name, unsigned int typeCode, QelMapDP::Type mapType,
                                                 unsigned int id, bool, bool inCollection) {
    QelDomContainer& container = dom.GetContainer();
    // The base pointer is kept beside the cast one, because after a failed cast it is the only
    // handle for taking the object out of the container again.
    const std::shared_ptr<QelObject> object = container.CreateObjectByType_ptr(mode, typeCode, std::move(name), id);
    auto dataPoint = std::dynamic_pointer_cast<QelDP>(object);
    if (!dataPoint) {
        // Another class made for the code stays nowhere.
        if (object) container.Remove(*object);
        QEL_LOG_AS(Error, "CreateDP_ptr", "QelManageDP::CreateDP: dp pointer is null");
        return nullptr;
    }
    // This has to precede CollectionFor, which reads the mapping type back from the map to choose
    // between links and scenes.
    if (typeCode == kMapType)
        if (auto* map = dynamic_cast<QelMapDP*>(dataPoint.get())) map->SetMappingType(mapType);
    if (!inCollection) return dataPoint;
    const std::optional<DWORD> collectionId = CollectionFor(typeCode, *dataPoint);
    // Having no collection is no failure here: the caller still gets the datapoint, only unlisted.
    if (!collectionId) return dataPoint;
    // An id that resolves to nothing or to something other than a collection is passed over
    // silently.
    if (const auto collection = std::dynamic_pointer_cast<QelEnum>(container.GetObject_ptr(*collectionId)))
        collection->Add(dataPoint.get(), 0);
    return dataPoint;
}

std::shared_ptr<QelDP> QelManageDP::CreateDP_ptr(QelDOM& dom, std::string name, unsigned int typeCode,
                                                 QelMapDP::Type mapType, unsigned int id, bool first,
                                                 bool inCollection) {
    return CreateDP_ptr(dom, QelObjectHandler::Managed, std::move(name), typeCode, mapType, id, first, inCollection);
}

// False is returned for a null pointer only; true does not prove that anything was set.
bool QelManageDP::SetDatapointMetadata(QelDP* dataPoint) {
    if (dataPoint == nullptr) return false;
    // A datapoint with an extended type URN keeps the metadata it has, as the table knows only
    // value types and sub-types.
    if (!dataPoint->GetExtendedTypeUrn().empty()) return true;
    const MetadataRow* row = MetadataFor(dataPoint->GetValueType(), dataPoint->GetValueSubType());
    if (row == nullptr) return true;
    // Each text is tested on its own. A Word with WordCounter gets minimum "-32768" and maximum
    // "32767", while its unit stays as it was because that column is empty.
    if (!row->min.empty()) dataPoint->SetMinProperty(std::string(row->min));
    if (!row->max.empty()) dataPoint->SetMaxProperty(std::string(row->max));
    if (!row->unit.empty()) dataPoint->SetUnitProperty(std::string(row->unit));
    return true;
}
