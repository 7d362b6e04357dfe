// The published interface description: slot order, dispatch ids, put modes and the
// texts a property browser shows, exactly as the component publishes them.
#include "ostrel/ostrel_typeinfo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ostrel::typeinfo {
namespace {

// Checks the tables that describe the published interface, either by walking them in their stored
// order or by looking up one entry. Find needs the kind as well as the name, because a property
// has separate entries for reading and writing. It returns a pointer into the table itself, or
// null when nothing matches; callers use the result unchecked, so the entries they name must
// exist.
const MemberInfo* Find(std::string_view name, MemberKind kind) {
  for (const MemberInfo& m : kMembers)
    if (m.name == name && m.kind == kind) return &m;
  return nullptr;
}

// Compiles only while kMembers is a constant expression, and also pins the first slot's name.
static_assert(kMembers[0].name == "RecordSource", "readable at compile time");

TEST(TypeInfoTest, LibraryClassAndInterfaces) {
  EXPECT_EQ(kLibraryName, "OstrelCtl");
  EXPECT_EQ(kLibraryMajor, 1);
  EXPECT_EQ(kLibraryMinor, 0);
  EXPECT_EQ(kHelpFile, "Corvel.HLP");
  EXPECT_EQ(kClassName, "Ostrel");
  EXPECT_EQ(kDefaultInterface.name, "_Ostrel");
  // Masks the flags first, so all three must be set while further flags may be present.
  EXPECT_EQ(kDefaultInterface.flags & (kFlagDual | kFlagHidden | kFlagNonExtensible),
            kFlagDual | kFlagHidden | kFlagNonExtensible);
  EXPECT_EQ(kEventInterface.name, "__Ostrel");
  EXPECT_TRUE(kEventInterface.flags & kFlagSource);
  EXPECT_EQ(kDefaultInterface.help_context, 200);
  EXPECT_EQ(kEventInterface.help_context, 200);
}

TEST(TypeInfoTest, SlotOrderPropertiesThenMethodsWithPutBeforeGet) {
  std::vector<std::string> order;
  for (const MemberInfo& m : kMembers) {
    // Anything that is neither a get nor a method counts as "put", so SourceRecordset's
    // kPropertyPutRef entry reads like an ordinary one.
    std::string kind = m.kind == kPropertyGet ? "get" : m.kind == kMethod ? "call" : "put";
    order.push_back(std::string(m.name) + " " + kind);
  }
  // Clients bound early to a dual interface call by slot, so entries must not be reordered for
  // neatness: FetchMetaData and SourceRecordset list get first, the other writable properties put
  // first.
  const std::vector<std::string> expected = {
      "RecordSource put",    "RecordSource get",    "Server put",
      "Server get",          "Connect put",         "Connect get",
      "Enabled put",         "Enabled get",         "FetchMetaData get",
      "FetchMetaData put",   "Database get",        "Recordset get",
      "SourceRecordset get", "SourceRecordset put", "ConflictRecordset get",
      "UpdateType put",      "UpdateType get",      "Toolbar get",
      "AboutBox call",       "UpdateBatch call",    "UpdateBatchConf call",
      "RefreshData call"};
  EXPECT_EQ(order, expected);
}

TEST(TypeInfoTest, DispatchIdsAreSharedByGetAndPutAndUniqueOtherwise) {
  std::map<std::int32_t, std::string_view> owner;
  for (const MemberInfo& m : kMembers) {
    // When the id is already taken, emplace keeps the first owner, and the names must then match:
    // Server's put and get may share an id, Server and Connect may not.
    auto [it, inserted] = owner.emplace(m.dispid, m.name);
    EXPECT_TRUE(inserted || it->second == m.name) << m.name;
  }
  EXPECT_EQ(Find("AboutBox", kMethod)->dispid, -552);
  // Event ids run 1, 2, 3 and on in table order without gaps; they belong to another interface, so
  // they are not compared with the member ids.
  int expected = 1;
  for (const EventInfo& e : kEvents)
    EXPECT_EQ(e.dispid, expected++) << e.name;
}

TEST(TypeInfoTest, PutModesCategoriesAndHelp) {
  EXPECT_EQ(Find("FetchMetaData", kPropertyPut)->put, kByReference);
  EXPECT_EQ(Find("UpdateType", kPropertyPut)->put, kByReference);
  EXPECT_EQ(Find("Server", kPropertyPut)->put, kByValue);
  // This setter is filed under kPropertyPutRef; looking it up as kPropertyPut would find nothing.
  EXPECT_EQ(Find("SourceRecordset", kPropertyPutRef)->put, kObjectAssignment);
  EXPECT_EQ(Find("Database", kPropertyGet)->access, kReadOnly);
  EXPECT_EQ(Find("Server", kPropertyGet)->category, "Behavior");
  EXPECT_EQ(Find("Enabled", kPropertyGet)->category, "Misc");
  EXPECT_EQ(Find("Enabled", kPropertyGet)->help_context, 0);
  EXPECT_EQ(Find("Enabled", kPropertyPut)->help_string, "");
  EXPECT_EQ(Find("Toolbar", kPropertyGet)->help_context, 1310);
  EXPECT_EQ(Find("FetchMetaData", kPropertyGet)->help_string,
            "Sets/returns whether field metadata will be retrieved with the recordset.  Set to "
            "True to allow updatable recordset.");
  EXPECT_EQ(Find("UpdateType", kPropertyPut)->help_string,
            "Sets/returns how updates are performed.  Use 1-UpdateTypeCurrent for immediate "
            "updates to current record when Save, Add or Delete buttons are pressed.");
  // Raw literals let the text hold its own quotes, and the two adjacent pieces join into one
  // string.
  EXPECT_EQ(Find("Server", kPropertyPut)->help_string,
            R"(Gets/sets the server name and protocol (e.g. "[machine name]" for DCOM, )"
            R"("http://[machine name]" for HTTP).)");
  for (const MemberInfo& m : kMembers) {
    if (m.kind == kMethod) continue;
    // Each property therefore needs a get entry, even if a new one were meant only for writing;
    // methods are skipped because they have no counterpart.
    const MemberInfo* get = Find(m.name, kPropertyGet);
    EXPECT_EQ(m.help_string, get->help_string) << m.name;  // both directions carry it
  }
  const MemberInfo* batch = Find("UpdateBatch", kMethod);
  // ASSERT rather than EXPECT, so that params[0] is not touched when the list is empty.
  ASSERT_EQ(batch->params.size(), 1u);
  EXPECT_TRUE(batch->params[0].optional);
  // The default is kept as text, not as a number.
  EXPECT_EQ(batch->params[0].default_value, "3");
}

TEST(TypeInfoTest, EventsAndEnumeration) {
  for (const EventInfo& e : kEvents) {
    ASSERT_EQ(e.params.size(), 3u);
    // The first and third arguments go by reference, so a handler can change them for the caller;
    // the middle one is a copy.
    EXPECT_EQ(e.params[0].pass, kPassByReference);
    EXPECT_EQ(e.params[1].pass, kPassByValue);
    EXPECT_EQ(e.params[2].pass, kPassByReference);
  }
  // Index 3 is the fourth event, whose dispatch id is 4 by the numbering checked above.
  EXPECT_EQ(kEvents[3].help_string, "Fired before changes are undone to current record.");
  EXPECT_EQ(kUpdateTypeValues[1].value, 1);
  EXPECT_EQ(kUpdateTypeValues[1].help_string, "UpdateTypeCurrent");
}

}  // namespace
}  // namespace ostrel::typeinfo
