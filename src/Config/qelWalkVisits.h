#pragma once
// The rule of every walk over nested collections (and other trees the model
// links by id): the walk remembers the ids it has entered; one met again is
// skipped with one Error line, named for the walk, and the walk goes on.
#include <string_view>
#include <unordered_set>

#include "PAL/qelTypes.h"

class QelWalkVisits {
public:
    explicit QelWalkVisits(std::string_view walk) : m_walk(walk) {}

    // True the first time for an id; later false, with the Error line.
    bool Enter(DWORD id);

private:
    std::string_view m_walk;
    std::unordered_set<DWORD> m_entered;
};
