// Sort indices of QelEnum entries and the order they give.
#include <algorithm>
#include <limits>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "Common/qelHelper.h"
#include "Common/qelScan.h"
#include "Config/qelDOMenumImpl.h"
#include "PAL/qelLog.h"

namespace EnumDetail {

namespace {

// The messages are those of std::stoi.
int ValueOf(const SortComponent& component) {
    // A conversion error surfaces only here, when a comparison reaches the component: "1.x"
    // against "2" is settled by 1 < 2, and x is not looked at.
    if (component.status == SortComponent::NotANumber) throw std::invalid_argument("stoi");
    if (component.status == SortComponent::OutOfRange) throw std::out_of_range("stoi");
    return component.value;
}

}  // namespace

SortComponent ConvertComponent(std::string_view text) {
    SortComponent component;
    const std::errc error = Helper::ScanNumber(text, component.value);
    if (error == std::errc::result_out_of_range)
        component.status = SortComponent::OutOfRange;
    else if (error != std::errc{})
        component.status = SortComponent::NotANumber;
    return component;
}

// Empty components (of "1..2", a leading or trailing dot) are skipped.
SortKey MakeSortKey(std::string_view index) {
    SortKey key;
    while (!index.empty()) {
        const std::size_t dot = index.find('.');
        const std::string_view part = index.substr(0, dot);
        // Without a dot the whole rest is dropped, since npos + 1 would wrap to 0 and the loop
        // would not end. "1..2" shrinks to ".2", then "2", then nothing, which gives the key {1,
        // 2}.
        index.remove_prefix(dot == std::string_view::npos ? index.size() : dot + 1);
        if (!part.empty()) key.push_back(ConvertComponent(part));
    }
    return key;
}

bool SortIndexLess(std::string_view a, const SortKey& aKey, std::string_view b, const SortKey& bKey) {
    // Empty indices sort last. This test comes first so that two empty ones answer false both
    // ways, as a strict ordering needs.
    if (a.empty()) return false;
    if (b.empty()) return true;
    // Identical texts return before a component is read, so an index that does not convert can
    // still be compared with its equal.
    if (a == b) return false;
    const std::size_t common = std::min(aKey.size(), bKey.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int left = ValueOf(aKey[i]);
        const int right = ValueOf(bKey[i]);
        if (left != right) return left < right;
    }
    // When the common components agree, the shorter key comes first: "1.2" before "1.2.1". "1.2"
    // and "1..2" have the same key, so neither is less.
    return aKey.size() < bKey.size();
}

}  // namespace EnumDetail

bool QelEnum::ENUMENTRY::operator<(const ENUMENTRY& other) const {
    return EnumDetail::SortIndexLess(sortIndex, EnumDetail::MakeSortKey(sortIndex), other.sortIndex,
                                     EnumDetail::MakeSortKey(other.sortIndex));
}

// The caller must hold the lock exclusively, since the sequence may be rearranged.
void QelEnum::Impl::Sort() {
    if (order.IsSorted()) return;
    auto& sequence = Sequence();
    if (!std::is_sorted(sequence.begin(), sequence.end())) {
        // References are sorted instead of the entries, so a comparison that throws leaves the
        // sequence as it was and SetSorted is not reached.
        std::vector<std::reference_wrapper<const Entry>> sorted(sequence.begin(), sequence.end());
        std::stable_sort(sorted.begin(), sorted.end(), std::less<Entry>());
        sequence.rearrange(sorted.begin());
    }
    order.SetSorted();
}

namespace {

// The first index of [0, n) for which `before` is false; `before` holds on a prefix.
template <class Pred>
DWORD PartitionPoint(DWORD n, Pred before) {
    // Binary search; the answer stays within [low, low + n]. With n = 5 and `before` true for 0 to
    // 2, index 2 is true (low 3, n 2), 4 is false (n 1), 3 is false (n 0), and the result is 3.
    DWORD low = 0;
    while (n > 0) {
        const DWORD half = n / 2;
        if (before(low + half)) {
            low += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return low;
}

}  // namespace

// When the others are in order, the moved entry goes to the place a stable
// sort would give it: after the smaller ones and, among equal ones, after
// those that stood before it.
void QelEnum::Impl::SortAround(DWORD moved) {
    if (order.IsSorted()) return;
    auto& sequence = Sequence();
    const auto size = static_cast<DWORD>(sequence.size());
    if (moved >= size) return Sort();
    // Numbers the sequence as if the moved entry were taken out: with moved = 2, other(2) is
    // sequence[3].
    const auto other = [&](DWORD i) -> const Entry& { return sequence[i < moved ? i : i + 1]; };
    // The searches below need the others in order. Unless that is already recorded, neighbours are
    // compared, and a pair out of order leads to a full sort.
    if (!order.IsSortedExcept(moved))
        for (DWORD i = 1; i + 1 < size; ++i)
            if (other(i) < other(i - 1)) return Sort();
    const Entry& entry = sequence[moved];
    const DWORD first = PartitionPoint(size - 1, [&](DWORD i) { return other(i) < entry; });
    const DWORD last = PartitionPoint(size - 1, [&](DWORD i) { return !(entry < other(i)); });
    // Slots first to last all keep the order, and clamp picks the one nearest the present place.
    // With others 1, 3, 3, 5 and a 3 at position 4, first is 1, last is 3 and the target is 3,
    // just before the 5.
    const DWORD target = std::clamp(moved, first, last);
    // The target is counted without the moved entry, so for a move towards the end the position to
    // insert before is one higher in the full sequence.
    if (target < moved)
        sequence.relocate(sequence.begin() + target, sequence.begin() + moved);
    else if (target > moved)
        sequence.relocate(sequence.begin() + target + 1, sequence.begin() + moved);
    order.SetSorted();
}

DWORD QelEnum::AddSorted(const QelObject* object, const std::string& sortIndex) {
    if (object == nullptr) return NoPosition;
    const DWORD id = object->GetID();
    DWORD position = GetPositionByID(id);
    if (position == NoPosition) {
        if (id == InvalidId) return NoPosition;
        position = m_pImpl->PushBack(id, object->GetType(), sortIndex);
        if (position == NoPosition) return NoPosition;
    }
    if (sortIndex.empty()) return position;
    {
        std::unique_lock guard(m_pImpl->lock);
        try {
            // The position was found before this lock was taken, so its range is checked again.
            if (position < m_pImpl->entries.size()) m_pImpl->SortAround(position);
        } catch (const std::out_of_range& error) {
            QEL_LOG(Verbose, "Failed get element at position = {} exception = {}", position, error.what());
        }
    }
    return GetPositionByID(id);
}

void QelEnum::SortBySortIndices() {
    std::unique_lock guard(m_pImpl->lock);
    m_pImpl->Sort();
}

void QelEnum::UpdateSortIndices(const std::map<DWORD, std::string>& indices) {
    {
        std::unique_lock guard(m_pImpl->lock);
        for (const Impl::Entry& entry : m_pImpl->Sequence()) {
            if (entry.Type() == 0) continue;
            const auto found = indices.find(entry.id);
            entry.SetIndex(found != indices.end() ? found->second : std::string());
        }
        // Without this reset, Sort could find the order still marked as sorted and return at once.
        m_pImpl->order.SetUnknown();
    }
    // Called outside the block because it takes the same lock itself.
    SortBySortIndices();
}

std::string QelEnum::GetSortIndexByID(DWORD id) const {
    std::shared_lock guard(m_pImpl->lock);
    const DWORD position = m_pImpl->Find(id);
    return position == NoPosition ? std::string() : m_pImpl->Sequence()[position].Index();
}

std::string QelEnum::GetNextSortIndex() const {
    std::string last;
    {
        std::shared_lock guard(m_pImpl->lock);
        const auto& sequence = m_pImpl->Sequence();
        if (sequence.empty()) return "5";
        last = sequence.back().Index();
    }
    if (last.empty() || last.front() < '0' || last.front() > '9') return {};
    int number = 0;
    // The largest int is refused because number + 1 would overflow. An index of "12" gives "13".
    if (Helper::ScanNumber(last, number) != std::errc{} || number == std::numeric_limits<int>::max())
        throw std::out_of_range("stoi");
    return std::to_string(number + 1);
}

bool QelEnum::ReplaceSpecialCharsForSort(std::string& text) {
    if (text.empty()) return true;
    // Only ASCII capitals change here; the bytes of multi-byte UTF-8 characters lie outside A to
    // Z, so the sequences below still match.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    Helper::String::replace(text, "\xEF\xBF\xBD", "a");
    Helper::String::replace(text, "\xC3\xB6", "o");  // o with diaeresis
    Helper::String::replace(text, "\xC3\xBC", "u");  // u with diaeresis
    Helper::String::replace(text, "\xC3\x9F", "s");  // sharp s
    return true;
}
