// A log call from an exit handler that runs after the logging record was
// destroyed must neither touch the record nor write anything.
//
// The handler is registered from .preinit_array, before the library's static
// constructors, so it runs after the library's static destructors. The
// scenario runs in a child; the parent checks what it left behind.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "PAL/qelLog.h"

namespace {

bool s_inChild = false;

void LogAfterDestruction(int, void*) {
    if (!s_inChild) return;
    const bool written = QelLog(QelLogLevel::Error, "late line", "LogAfterDestruction", "probe", 1);
    std::_Exit(written ? 3 : 0);
}

// on_exit, unlike atexit in an executable, is not tied to the executable's own
// destructors, so the handler runs after every library's static destructors.
void RegisterEarly(int, char**, char**) { ::on_exit(LogAfterDestruction, nullptr); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*s_registerEarly)(int, char**, char**) = RegisterEarly;

int main() {
    char dir[] = "/tmp/tarnwick-late-log-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 2;
    // Long enough that the path lives on the heap.
    const std::string path = std::string(dir) + "/a-log-file-with-a-rather-long-name.log";

    const pid_t child = ::fork();
    if (child == 0) {
        s_inChild = true;
        g_sc->SetLogFilePath(path);
        g_sc->MinimumLevel = 0;
        g_sc->OutputFlags = QelLogFile;
        QelLog(QelLogLevel::Error, "first line", "main", "probe", 2);
        return 0;  // static destruction, then the late handler
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    std::remove(path.c_str());
    ::rmdir(dir);

    const std::string text = content.str();
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.find("first line") != std::string::npos &&
                    text.find("late line") == std::string::npos;
    std::printf("child status %d, log:\n%s", status, text.c_str());
    std::printf(ok ? "late log call ignored: passed\n" : "late log call: FAILED\n");
    return ok ? 0 : 1;
}
