#include "Config/qelDOMchn.h"

QelChannel::QelChannel(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id), m_fieldHandler(container.GetFieldHandlerTable_ptr()) {}

QelChannel::~QelChannel() = default;

std::string_view QelChannel::GetFieldHandler() const { return m_fieldHandler.Name(); }

QelFieldHandlerParams QelChannel::GetFieldHandlerParams() const { return m_fieldHandler.Params(); }

void QelChannel::SetFieldHandler(const std::string& name) { m_fieldHandler.Set(name); }

bool QelChannel::SetFieldHandlerParams(QelFieldHandlerParams params) { return m_fieldHandler.SetParams(params); }

bool QelChannel::HandleChannelLogic(unsigned int, const QELVALUE&) { return true; }
