// PostgreSQL values in libpq's binary format, and how each type is carried:
//   bool                         kBoolean
//   int2, int4, int8, oid        kInteger
//   float4, float8               kDouble
//   numeric                      kDecimal (its exact text; NaN and infinities refused)
//   text, varchar, bpchar, name, "char", json, jsonb, xml, uuid   kText
//   bytea                        kBytes
//   date, timestamp, timestamptz kDateTime (microseconds, UTC; a timestamp without
//                                time zone is read as UTC, a date as its midnight)
// Every other type is read as its text output (the query casts it to text) and
// written back as text.
// Parameters are sent as text, but for bytea, which goes as binary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/recordset.h"

namespace corvel::pg {

using TypeOid = unsigned int;

// The type a column of PostgreSQL type `oid` is carried as; `binary` says whether
// its binary form can be read (otherwise it must be read as text).
ostrel::DataType CarriedAs(TypeOid oid, bool* binary);
// The type's name for ColumnInfo::native_type, or "" for a type not listed above.
const char* TypeName(TypeOid oid);
// Whether `native_type` (a TypeName, or another type's name) has the equality the
// optimistic check needs; others are compared through their text.
bool ComparesDirectly(const std::string& native_type);

// Decodes one binary value of type `oid` (one CarriedAs said is binary). `scratch`
// holds text made on the way; the view points into `data` or `scratch`. Throws
// ostrel::Error(kErrDataConversion) for a value that cannot be carried.
ostrel::CellView Decode(TypeOid oid, const char* data, int size, std::string& scratch);

// The text (or, for bytes, binary) form of a non-null parameter, NUL-terminated
// when it is text (copied into `scratch`: a view need not end in a NUL); sets
// `binary`. Throws for text holding a NUL character, which PostgreSQL text cannot
// store.
std::string_view Encode(const ostrel::CellView& v, std::string& scratch, bool* binary);

}  // namespace corvel::pg
