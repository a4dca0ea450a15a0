// Sort indices: the comparison of two indices, and collections kept in order
// by AddSorted, UpdateSortIndices and SortBySortIndices. Input: indices
// separated by NUL bytes. A comparison may throw for a component that is no
// int; whatever is thrown, the collection keeps each member exactly once.
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "FuzzInput.h"

namespace {

std::vector<std::string> Indices(std::string_view text) {
    std::vector<std::string> indices;
    while (indices.size() < 24) {
        const std::size_t nul = text.find('\0');
        indices.emplace_back(text.substr(0, nul));
        if (nul == std::string_view::npos) break;
        text.remove_prefix(nul + 1);
    }
    return indices;
}

// True when the comparison answered; false when it threw.
bool Less(const std::string& a, const std::string& b, bool& result) {
    try {
        result = QelEnum::ENUMENTRY{0, a} < QelEnum::ENUMENTRY{0, b};
        return true;
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return false;
}

void EachOnce(const QelEnum& collection, std::vector<DWORD> ids) {
    std::vector<DWORD> held = collection.GetObjectIds();
    std::sort(ids.begin(), ids.end());
    std::sort(held.begin(), held.end());
    FUZZ_CHECK(held == ids);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input in(data, size);
    const std::vector<std::string> indices = Indices(in.text);

    for (const std::string& a : indices) {
        bool self = true;
        if (Less(a, a, self)) FUZZ_CHECK(!self);
        for (const std::string& b : indices) {
            bool ab = false, ba = false;
            if (Less(a, b, ab) && Less(b, a, ba)) FUZZ_CHECK(!(ab && ba));
        }
    }

    QelDomContainer container;
    QelEnum collection(QelObjectHandler::Unmanaged, container, "Sorted", 40);
    std::vector<std::shared_ptr<QelEnum>> members;
    std::vector<DWORD> ids;
    std::map<DWORD, std::string> map;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        auto member = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "m" + std::to_string(i),
                                                          QelObject::InvalidId);
        FUZZ_CHECK(member != nullptr);
        members.push_back(member);
        ids.push_back(member->GetID());
        map[member->GetID()] = indices[(i + in.selector) % indices.size()];
        // A second call for a member already held adds no second entry.
        for (int times = in.selector & 1 ? 2 : 1; times > 0; --times) {
            try {
                collection.AddSorted(member.get(), indices[i]);
            } catch (const std::invalid_argument&) {
            }
        }
    }
    EachOnce(collection, ids);
    try {
        collection.UpdateSortIndices(map);
    } catch (const std::exception&) {
    }
    EachOnce(collection, ids);
    try {
        collection.SortBySortIndices();
    } catch (const std::exception&) {
    }
    EachOnce(collection, ids);
    try {
        (void)collection.GetNextSortIndex();
    } catch (const std::out_of_range&) {
    }
    std::string name = indices.front();
    QelEnum::ReplaceSpecialCharsForSort(name);
    return 0;
}
