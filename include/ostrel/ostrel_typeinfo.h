// The published description of the Ostrel component's automation interface: the
// library OstrelCtl 1.0, the class Ostrel with its default interface _Ostrel and its
// event interface __Ostrel, every member in slot order with its dispatch id,
// access, put mode, category, help context and help string, and the enumeration
// UpdateTypeEnum. It is a constant table, so a property browser, a form designer
// or the Qt front end can read it at compile time or at run time.
//
// Slot order is the order of the entries: the properties, then the methods; within
// a property the put comes before the get, except for FetchMetaData and
// SourceRecordset, whose get comes first. A property's get and put share one
// dispatch id. A help context of 0 means none (Enabled has no help).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::typeinfo {

enum MemberKind : std::uint8_t { kPropertyGet, kPropertyPut, kPropertyPutRef, kMethod };
enum Access : std::uint8_t { kNoAccess, kReadWrite, kReadOnly, kReadObjectAssign };
enum PutMode : std::uint8_t { kNoPut, kByValue, kByReference, kObjectAssignment };
enum PassMode : std::uint8_t { kPassByValue, kPassByReference };

// Interface and type flags.
enum TypeFlags : std::uint32_t {
  kFlagControl = 1u << 0,
  kFlagDual = 1u << 1,
  kFlagHidden = 1u << 2,
  kFlagNonExtensible = 1u << 3,
  kFlagDispatchOnly = 1u << 4,
  kFlagDefault = 1u << 5,
  kFlagSource = 1u << 6,
};

struct ParamInfo {
  std::string_view name;
  std::string_view type;
  PassMode pass = kPassByValue;
  bool optional = false;
  std::string_view default_value;  // empty when none
};

struct MemberInfo {
  std::string_view name;
  MemberKind kind;
  std::int32_t dispid;
  std::string_view type;  // the property's type, or the method's result ("" for none)
  Access access;
  PutMode put;
  std::string_view category;  // "" for methods
  std::int32_t help_context;  // 0: none
  std::string_view help_string;
  std::span<const ParamInfo> params = {};
};

struct EventInfo {
  std::string_view name;
  std::int32_t dispid;
  std::int32_t help_context;
  std::string_view help_string;
  std::span<const ParamInfo> params;
};

struct EnumValueInfo {
  std::string_view name;
  std::int32_t value;
  std::string_view help_string;
};

struct InterfaceInfo {
  std::string_view name;
  std::uint32_t flags;
  std::int32_t help_context;
};

inline constexpr std::string_view kLibraryName = "OstrelCtl";
inline constexpr int kLibraryMajor = 1;
inline constexpr int kLibraryMinor = 0;
inline constexpr std::uint32_t kLibraryLocale = 0x0409;  // English (United States)
inline constexpr bool kLibraryHoldsControls = true;
inline constexpr std::string_view kHelpFile = "Corvel.HLP";
inline constexpr std::int32_t kTypeHelpContext = 200;

inline constexpr std::string_view kClassName = "Ostrel";
inline constexpr std::uint32_t kClassFlags = kFlagControl;
inline constexpr InterfaceInfo kDefaultInterface{
    "_Ostrel", kFlagDual | kFlagHidden | kFlagNonExtensible | kFlagDefault, kTypeHelpContext};
inline constexpr InterfaceInfo kEventInterface{
    "__Ostrel", kFlagDispatchOnly | kFlagHidden | kFlagNonExtensible | kFlagDefault | kFlagSource,
    kTypeHelpContext};

// Dispatch ids of _Ostrel.
enum DispId : std::int32_t {
  kDispRecordSource = 1,
  kDispServer = 2,
  kDispConnect = 3,
  kDispEnabled = 4,
  kDispFetchMetaData = 5,
  kDispDatabase = 6,
  kDispRecordset = 7,
  kDispSourceRecordset = 8,
  kDispConflictRecordset = 9,
  kDispUpdateType = 10,
  kDispToolbar = 11,
  kDispAboutBox = -552,  // the standard about-box id
  kDispUpdateBatch = 12,
  kDispUpdateBatchConf = 13,
  kDispRefreshData = 14,
};

inline constexpr std::string_view kHelpRecordSource = "Gets/sets the source of the recordset.";
inline constexpr std::string_view kHelpServer =
    "Gets/sets the server name and protocol (e.g. \"[machine name]\" for DCOM, "
    "\"http://[machine name]\" for HTTP).";
inline constexpr std::string_view kHelpConnect = "Sets/returns connection to be used for data.";
inline constexpr std::string_view kHelpFetchMetaData =
    "Sets/returns whether field metadata will be retrieved with the recordset.  Set to True to "
    "allow updatable recordset.";
inline constexpr std::string_view kHelpDatabase =
    "Returns the Corvel.Database object associated with this control.";
inline constexpr std::string_view kHelpRecordset =
    "Returns the ADO recordset associated with this control.";
inline constexpr std::string_view kHelpSourceRecordset =
    "Sets/returns the underlying ADO recordset.";
inline constexpr std::string_view kHelpConflictRecordset =
    "Returns the Conflict Recordset populated by UpdateBatchConf.";
inline constexpr std::string_view kHelpUpdateType =
    "Sets/returns how updates are performed.  Use 1-UpdateTypeCurrent for immediate updates to "
    "current record when Save, Add or Delete buttons are pressed.";
inline constexpr std::string_view kHelpToolbar =
    "Returns the Toolbar control contained in this control.";

inline constexpr ParamInfo kAffectRecordsParam[] = {
    {"AffectRecords", "AffectEnum", kPassByValue, true, "3"}};

// _Ostrel in slot order.
inline constexpr MemberInfo kMembers[] = {
    {"RecordSource", kPropertyPut, kDispRecordSource, "String", kReadWrite, kByValue, "Data", 1250,
     kHelpRecordSource},
    {"RecordSource", kPropertyGet, kDispRecordSource, "String", kReadWrite, kByValue, "Data", 1250,
     kHelpRecordSource},
    {"Server", kPropertyPut, kDispServer, "String", kReadWrite, kByValue, "Behavior", 1280,
     kHelpServer},
    {"Server", kPropertyGet, kDispServer, "String", kReadWrite, kByValue, "Behavior", 1280,
     kHelpServer},
    {"Connect", kPropertyPut, kDispConnect, "String", kReadWrite, kByValue, "Data", 1080,
     kHelpConnect},
    {"Connect", kPropertyGet, kDispConnect, "String", kReadWrite, kByValue, "Data", 1080,
     kHelpConnect},
    {"Enabled", kPropertyPut, kDispEnabled, "Boolean", kReadWrite, kByValue, "Misc", 0, ""},
    {"Enabled", kPropertyGet, kDispEnabled, "Boolean", kReadWrite, kByValue, "Misc", 0, ""},
    {"FetchMetaData", kPropertyGet, kDispFetchMetaData, "Boolean", kReadWrite, kByReference, "Data",
     1160, kHelpFetchMetaData},
    {"FetchMetaData", kPropertyPut, kDispFetchMetaData, "Boolean", kReadWrite, kByReference, "Data",
     1160, kHelpFetchMetaData},
    {"Database", kPropertyGet, kDispDatabase, "Object", kReadOnly, kNoPut, "Misc", 1100,
     kHelpDatabase},
    {"Recordset", kPropertyGet, kDispRecordset, "Recordset", kReadOnly, kNoPut, "Data", 1240,
     kHelpRecordset},
    {"SourceRecordset", kPropertyGet, kDispSourceRecordset, "Recordset", kReadObjectAssign,
     kObjectAssignment, "Data", 1300, kHelpSourceRecordset},
    {"SourceRecordset", kPropertyPutRef, kDispSourceRecordset, "Recordset", kReadObjectAssign,
     kObjectAssignment, "Data", 1300, kHelpSourceRecordset},
    {"ConflictRecordset", kPropertyGet, kDispConflictRecordset, "Recordset", kReadOnly, kNoPut,
     "Data", 1070, kHelpConflictRecordset},
    {"UpdateType", kPropertyPut, kDispUpdateType, "UpdateTypeEnum", kReadWrite, kByReference,
     "Behavior", 1360, kHelpUpdateType},
    {"UpdateType", kPropertyGet, kDispUpdateType, "UpdateTypeEnum", kReadWrite, kByReference,
     "Behavior", 1360, kHelpUpdateType},
    {"Toolbar", kPropertyGet, kDispToolbar, "Object", kReadOnly, kNoPut, "Behavior", 1310,
     kHelpToolbar},
    {"AboutBox", kMethod, kDispAboutBox, "", kNoAccess, kNoPut, "", 1000,
     "Displays version information about the control."},
    {"UpdateBatch", kMethod, kDispUpdateBatch, "Variant", kNoAccess, kNoPut, "", 1350,
     "Sends changed records to the server for a batch update.", kAffectRecordsParam},
    {"UpdateBatchConf", kMethod, kDispUpdateBatchConf, "Variant", kNoAccess, kNoPut, "", 1330,
     "Updates changed records and allows conflicts to be viewed with the ConflictRecordset "
     "property.",
     kAffectRecordsParam},
    {"RefreshData", kMethod, kDispRefreshData, "", kNoAccess, kNoPut, "", 1260,
     "Refreshes underlying recordset from provider."},
};

// The three parameters every event of __Ostrel carries, in this order.
inline constexpr ParamInfo kEventParams[] = {
    {"rs", "Recordset", kPassByReference, false, ""},
    {"db", "Corvel.Database", kPassByValue, false, ""},
    {"adStatus", "EventStatusEnum", kPassByReference, false, ""},
};

// __Ostrel.
inline constexpr EventInfo kEvents[] = {
    {"BeforeInsert", 1, 1040, "Fired before current record is inserted.", kEventParams},
    {"BeforeUpdate", 2, 1060, "Fired before current record is updated.", kEventParams},
    {"BeforeDelete", 3, 1030, "Fired before current record is deleted.", kEventParams},
    {"BeforeUndo", 4, 1050, "Fired before changes are undone to current record.", kEventParams},
};

inline constexpr std::string_view kUpdateTypeEnumName = "UpdateTypeEnum";
inline constexpr EnumValueInfo kUpdateTypeValues[] = {
    {"UpdateTypeBatch", 0, "UpdateTypeBatch"},
    {"UpdateTypeCurrent", 1, "UpdateTypeCurrent"},
};

}  // namespace ostrel::typeinfo
