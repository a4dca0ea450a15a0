// A global container that still exists when the process exits is destroyed
// then, with its state word at 2 while its objects die. The object's
// destructor ends the process with 0; without it, main's 3 stands.
#include <unistd.h>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"

namespace {

class ExitReporter : public QelObject {
public:
    using QelObject::QelObject;
    ~ExitReporter() override { ::_exit(GetContainer().State.load() == 2 ? 0 : 4); }
};

}  // namespace

int main() {
    QelDomContainer* container = GetGlobalContainer();
    if (container->Add(new ExitReporter(QelObjectHandler::Managed, *container, "reporter", 2000)) != 2000) return 2;
    return 3;
}
