/*
 * Holds only aliases and inline constants, so several test sources can include it without
 * duplicate definitions.
 */
#pragma once
// Short names the channel creation tests share.
#include "Config/HubTestUtil.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMdp.h"
#include "Config/qelValue.h"

namespace ChannelCreateTest {

using HubTest::RegisteredIds;
using SubType = QelDP::QelValueSubType;
using VT = QelValueType;
using CT = QelChannelType;
inline constexpr unsigned int None = 0xFFFFFFFF;
inline constexpr unsigned int Var = 0x20041;
inline constexpr unsigned int Knx = 0x30041;
inline constexpr unsigned int Tov = 0x500041;
// Joining these with | yields an int, which converts back when passed as unsigned char.
inline constexpr unsigned char R = QelDP::READ, W = QelDP::WRITE, E = QelDP::EVENT;

}  // namespace ChannelCreateTest
