#pragma once
// QelKnxDP: a datapoint bound to KNX group addresses. Reads ask the host's
// group read hook for the read address, writes go to the write address
// through its group write hook; the library never talks to the bus itself.
// A value arriving from the bus is stored by the host with SetValue.
//
// Group addresses are 16-bit numbers, 0 meaning none, with two text forms:
// three-level "main/middle/sub" (5, 3 and 8 bits) and two-level "main/sub"
// (5 and 11 bits).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Config/qelDOMdp.h"

class QelKnxDP : public DOM::Typed<QelKnxDP, QelDP> {
public:
    using GroupReadHandler = bool (*)(void* parameter, QelKnxDP& dp, QELVALUE& value);
    using GroupWriteHandler = bool (*)(void* parameter, QelKnxDP& dp, const QELVALUE& value, unsigned int triggerId);

    // Last-error codes of the field paths besides "Invalid parameter #1."
    // (a write without a write address).
    static constexpr std::uint32_t NoHookError = 0x10004;
    static constexpr std::uint32_t WriteFailedError = 0x10000;

    // The host's KNX stack, one set for the process. Public so that hosts
    // assign them directly; set before the runtime starts and read without a
    // lock. A hook must not keep the datapoint beyond the call.
    static std::atomic<GroupReadHandler> sm_readHandler;
    static std::atomic<void*> sm_preadParameter;
    static std::atomic<GroupWriteHandler> sm_writeHandler;
    static std::atomic<void*> sm_pwriteParameter;

    QelKnxDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelKnxDP() override;

    // The value of the read address through the read hook; a value that
    // differs from the stored one is stored. False without a read address,
    // without a hook, or when the hook fails.
    bool ReadValue(QELVALUE& value) override;
    // The value to the write address through the write hook; nothing is
    // stored here.
    bool WriteValue(const QELVALUE& value, unsigned int triggerId) override;
    // The forms with a user text stay the base's and fail.
    using QelDP::ReadValue;
    using QelDP::WriteValue;

    // Configuration, set while the project is built; 0 means none.
    unsigned short GetReadAddress() const { return m_readAddress; }
    void SetReadAddress(unsigned short address) { m_readAddress = address; }
    unsigned short GetWriteAddress() const { return m_writeAddress; }
    void SetWriteAddress(unsigned short address) { m_writeAddress = address; }

    // Further group addresses, in insertion order, without duplicates.
    const std::vector<unsigned short>& GetListenerAddresses() const { return m_listenerAddresses; }
    // 0 when `index` is out of range.
    unsigned short GetListenerAddress(unsigned int index) const;
    bool IsListenerAddress(unsigned short address) const;
    // False, and the list unchanged, when the address is listed already.
    bool AddListenerAddress(unsigned short address);
    unsigned int GetListenerAddressCount() const { return static_cast<unsigned int>(m_listenerAddresses.size()); }
    void RemoveAllListener() { m_listenerAddresses.clear(); }

    // The text form; empty for address 0.
    static std::string StringFromAddress(unsigned short address, bool twoLevel);
    // The address of a text in either form, or of a plain number below
    // 65536; 0 (with an Error line naming the failure) when the text is not
    // one. Blanks may lead each number, a sign is allowed, a '/' must follow
    // its number directly, and text after the last number is ignored.
    static unsigned short AddressFromString(const std::string& text);

    // Data of the host, which the library only initialises: the byte is set
    // by the channel creation of the management code.
    std::uint8_t CreationFlag = 0;
    std::uint16_t HostWord1 = 0;
    std::uint16_t HostWord2 = 0;

private:
    unsigned short m_readAddress = 0;
    unsigned short m_writeAddress = 0;
    std::vector<unsigned short> m_listenerAddresses;
};
