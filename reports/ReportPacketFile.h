#pragma once
// "report.cds": a print's result rows saved in our own data-packet format, so another program of
// ours (an external previewer) can load them again with their field definitions and Nulls.
//
// Layout (little-endian): "JWPACKET" 8 bytes, u32 version (1), u32 field count, per field:
// str name, str origin table, str origin column, u8 type (jw::FieldType), i32 size, i32 decimals,
// u8 flags (1 key, 2 nullable, 4 auto-increment); u64 row count, per row per field one value:
// u8 kind (jw::ValueType) and its payload (Boolean u8, Int32 i32, Int64 i64, Double f64, DateTime
// f64 days, Decimal/Text/Bytes str). str = u32 byte count + the bytes (UTF-8 for texts).
#include <string>
#include <string_view>

#include "platform/db/packet.h"

std::string EncodePacket(const jw::Packet& p);
// Raises std::runtime_error on data that is not such a packet or is cut short.
jw::Packet DecodePacket(std::string_view data);
// Written beside the target and renamed over it. Raise std::runtime_error naming the file.
void SavePacketToFile(const jw::Packet& p, const std::string& path);
jw::Packet LoadPacketFromFile(const std::string& path);
