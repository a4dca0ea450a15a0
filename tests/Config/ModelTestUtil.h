#pragma once
// Helpers of the project-model tests.
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace ModelTest {

// Each captured line as "<level> | <message> [<function>] (<file>)": the
// time, thread and line number left out, the level name unpadded.
inline std::vector<std::string> Records(const TestSupport::LogCapture& capture) {
    std::vector<std::string> records;
    for (const std::string& line : capture.Lines()) {
        std::size_t start = 0;
        for (int field = 0; field < 2 && start != std::string::npos; ++field) {
            start = line.find(" | ", start);
            if (start != std::string::npos) start += 3;
        }
        const std::size_t levelEnd = start == std::string::npos ? start : line.find(" | ", start);
        const std::size_t lineNumber = line.rfind(':');
        if (levelEnd == std::string::npos || lineNumber == std::string::npos || lineNumber < levelEnd) continue;
        std::string level = line.substr(start, levelEnd - start);
        level.erase(level.find_last_not_of(' ') + 1);
        records.push_back(level + " | " + line.substr(levelEnd + 3, lineNumber - levelEnd - 3) + ")");
    }
    return records;
}

}  // namespace ModelTest
