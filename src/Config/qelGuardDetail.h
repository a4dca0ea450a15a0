#pragma once
// The model's rule for exceptions raised inside callbacks and registry
// operations: logged, then the operation gives its failure value. The lines
// name the calling function and the caller's source file.
#include <exception>
#include <string_view>

#include "PAL/qelLog.h"

namespace QelGuard {

// The caller's file and line, taken where the default argument is evaluated
// (std::source_location needs a newer clang than the fuzz build has).
struct Where {
    const char* file;
    int line;
    static constexpr Where current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return {file, line};
    }
};

inline std::string_view BaseName(const char* path) {
    const std::string_view text(path);
    const std::size_t slash = text.find_last_of('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

inline void LogException(std::string_view function, const std::exception& e,
                         const Where where = Where::current()) {
    if (QelLoggingStateIsActive(QelLogLevel::Crash))
        QelLog(QelLogLevel::Crash, fmt::format("STL exception has occurred: {}", e.what()), function,
               BaseName(where.file), where.line);
}

inline void LogUnknownException(std::string_view function,
                                const Where where = Where::current()) {
    if (QelLoggingStateIsActive(QelLogLevel::Error))
        QelLog(QelLogLevel::Error, "UnknownException. Ignore it while closing application.", function,
               BaseName(where.file), where.line);
}

// Runs the step; an exception is logged under the function's name and gives
// the failure value.
template <class R, class F>
R Guarded(std::string_view function, R failure, F&& step,
          const Where where = Where::current()) {
    try {
        return step();
    } catch (const std::exception& e) {
        LogException(function, e, where);
    } catch (...) {
        LogUnknownException(function, where);
    }
    return failure;
}

}  // namespace QelGuard
