// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

namespace tessvik {

// The beginnings of the log lines a read writes after the raw text, for
// whoever reads a read's log back.
inline constexpr QStringView CardTypeLine = u"证件类型：";
inline constexpr QStringView FingerprintLengthLine = u"指纹数据长度=";
inline constexpr QStringView FingerprintHexLine = u"指纹数据HEX=";
inline constexpr QStringView AppendedAddressLine = u"读取追加地址信息=";
inline constexpr QStringView ElapsedLine = u"执行耗时：";
inline constexpr QStringView ElapsedUnit = u"毫秒";

} // namespace tessvik
