#pragma once
// Stand-in classes for the object-core tests: each derives through DOM::Typed
// with a code of the type table, so the chains are those of the model.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"

namespace ObjectTest {

// Probe<code> stands for the model class with that code; its base is the
// probe of the table's base code, and code 0x1 is QelObject itself.
template <DWORD Code>
class Probe;

template <DWORD Code>
using ClassOf = std::conditional_t<Code == 0x1, QelObject, Probe<Code>>;

template <DWORD Code>
class Probe : public DOM::Typed<Probe<Code>, ClassOf<DOM::BaseOfType(Code)>> {
public:
    Probe(QelObjectHandler::ContainerManaged mode, QelDomContainer& container, std::string name = "Probe",
          DWORD id = QelObject::InvalidId)
        : DOM::Typed<Probe<Code>, ClassOf<DOM::BaseOfType(Code)>>(mode, container, std::move(name), id) {}
};

// A probe that leaves root collection N when it dies.
template <DWORD Code, DWORD N>
class Rooted : public Probe<Code>, public QelDomContainer::InContainer<Rooted<Code, N>, N> {
public:
    using Probe<Code>::Probe;
};

// A probe that reports its destruction.
template <DWORD Code>
class Tracked : public ClassOf<Code> {
public:
    Tracked(QelObjectHandler::ContainerManaged mode, QelDomContainer& container, std::function<void()> onDestroy,
            std::string name = "Tracked", DWORD id = QelObject::InvalidId)
        : ClassOf<Code>(mode, container, std::move(name), id), m_onDestroy(std::move(onDestroy)) {}
    ~Tracked() override {
        if (m_onDestroy) m_onDestroy();
    }

private:
    std::function<void()> m_onDestroy;
};

}  // namespace ObjectTest

namespace DOM {
template <DWORD Code>
struct TypeCodeOf<ObjectTest::Probe<Code>> {
    static constexpr DWORD value = Code;
};
}  // namespace DOM
