#include "Runtime/qelRTTemplateThread.h"

TemplateThread::TemplateThread() : QelRTWorkerThread("TemplateThread", "TemplateThreadEvents", 1) {}

TemplateThread::~TemplateThread() { Stop(); }

DWORD TemplateThread::Run() {
    while (!StopRequested()) {
    }
    return 0;
}
