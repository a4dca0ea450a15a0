/*
 * Parks a worker thread on its stop bit; the destructor stops it before teardown.
 */
#include "Runtime/qelRTTemplateThread.h"

TemplateThread::TemplateThread() : QelRTWorkerThread("TemplateThread", "TemplateThreadEvents", 1) {}

TemplateThread::~TemplateThread() { Stop(); }

DWORD TemplateThread::Run() {
    m_events.Wait(m_stopEvent.Mask(), QelEvents::Infinite, false, false);
    return 0;
}
