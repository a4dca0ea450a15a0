// The fuzzer's start-up, shared by every target: logging stays quiet (the
// targets feed the error paths on purpose), then the target's own setup.
#include <cstdint>

#include "FuzzInput.h"
#include "PAL/qelLog.h"

[[gnu::weak]] void Fuzz::Setup() {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Crash);
    Fuzz::Setup();
    return 0;
}
