// Parameter sets: a program of operations over three sets that may refer to
// one another (and to themselves) at any lookup depth. A value set on an
// owning property reads back, in UTF-8.
#include <array>
#include <memory>
#include <string>

#include <utf8.h>

#include "Config/qelParameterSet.h"
#include "FuzzInput.h"
#include "PAL/qelEncoding.h"

namespace {

// Reads the program: each operation takes a code byte and a few argument bytes.
class Program {
public:
    explicit Program(std::string_view bytes) : m_rest(bytes) {}
    bool More() const { return !m_rest.empty(); }
    // Past the end this yields 0, so an operation cut short by the input still gets its arguments:
    // a missing name becomes "a".
    unsigned Byte() {
        if (m_rest.empty()) return 0;
        const auto b = static_cast<unsigned char>(m_rest.front());
        m_rest.remove_prefix(1);
        return b;
    }
    // A short name: few distinct names make the sets meet.
    std::string Name() { return std::string(1, static_cast<char>('a' + Byte() % 3)); }
    std::string Value() {
        const std::size_t n = std::min<std::size_t>(Byte() % 8, m_rest.size());
        std::string value(m_rest.substr(0, n));
        m_rest.remove_prefix(n);
        return value;
    }

private:
    // The unread rest of the input. It is only a view, so the bytes must outlive the program.
    std::string_view m_rest;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input in(data, size);
    std::array<std::shared_ptr<QelParameterSet>, 3> sets;
    for (auto& set : sets) set = std::make_shared<QelParameterSet>();
    Program program(in.text);
    // Each round takes at least the code byte, so the loop ends with the input; the cap of 64
    // bounds the work for long inputs.
    for (int step = 0; step < 64 && program.More(); ++step) {
        // One byte picks the set, the operation and the depth. 0x4C is 76: 76 % 3 gives set 1, 19
        // % 8 gives operation 3, and 76 >> 5 gives depth 2.
        const unsigned code = program.Byte();
        QelParameterSet& set = *sets[code % 3];
        const unsigned depth = (code >> 5) % 7;
        const std::string setId = program.Name();
        const std::string property = program.Name();
        switch ((code >> 2) % 8) {
            case 0: {
                // Asked before the write, because the read-back below is checked only for a
                // property that is not a reference in this set.
                const bool owning = !set.GetReference(setId, property);
                std::string value = program.Value();
                if (set.SetParameter(depth, setId, property, value) && owning) {
                    // The set got the bytes as they were; the expected text is converted only
                    // afterwards. A lone 0xE9 is no valid UTF-8 and must read back as C3 A9.
                    if (!utf8::is_valid(value.begin(), value.end())) value = qel::Iso88591ToUtf8(value);
                    FUZZ_CHECK(set.GetParameter(0, setId, property) == std::string_view(value));
                }
                break;
            }
            case 1: (void)set.GetParameter(depth, setId, property); break;
            case 2: set.RemoveParameter(depth, setId, property); break;
            case 3: set.RemoveParameterSet(setId); break;
            case 4: {
                // This byte serves three times: whole as an argument, modulo 3 as the mode, and
                // shifted as the index of the other set. 9 gives mode 0 and set 2; the index may
                // also name the set itself.
                const unsigned target = program.Byte();
                const auto mode = static_cast<QelParameterSet::ReferenceCreationMode>(target % 3);
                (void)set.CreateReferencedParameter(setId, property, target, sets[(target >> 2) % 3],
                                                    program.Name(), program.Name(), mode);
                break;
            }
            case 5: (void)set.RemoveReference(setId, property); break;
            case 6: {
                // Get runs whatever Expired answered, so a reference whose target is gone is
                // followed too.
                if (const auto reference = set.GetReference(setId, property)) {
                    (void)reference->get().Expired();
                    (void)reference->get().Get(depth);
                }
                break;
            }
            default:
                // Both copies go to a slot other than the source, so neither is a self-assignment.
                // The first overwrites the object in place; the second puts a new object into the
                // slot and drops this array's hold on the old one.
                if (code & 2)
                    *sets[(code + 1) % 3] = set;
                else
                    sets[(code + 2) % 3] = std::make_shared<QelParameterSet>(set);
                break;
        }
    }
    return 0;
}
