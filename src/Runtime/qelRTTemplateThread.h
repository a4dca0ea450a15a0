#pragma once
// The skeleton of a runtime thread for hosts: its thread function only waits
// for its stop bit and returns 0.
#include "Runtime/qelRTWorkerThread.h"

class TemplateThread : public QelRTWorkerThread {
public:
    TemplateThread();
    ~TemplateThread() override;

protected:
    DWORD Run() override;

};
