// The toolbar's eight buttons and their states: the buttons are made once with
// their keys, tool tips and picture numbers; after every move of mRS (and after the
// bookmark timer) RefreshButtons enables or disables First, Previous, Next, Last
// and Delete from the recordset's position. Every failure there is passed over.
#include <array>

#include "ostrel/ostrel.h"
#include "steps.h"

namespace ostrel {

using control::Holds;
using control::PassOver;

namespace {

struct ButtonSpec {
  const char* key;
  const char* tool_tip;
  int image;  // picture number in the toolbar's image list
};

constexpr std::array<ButtonSpec, 8> kButtons{{
    {"First", "First", 1},
    {"Previous", "Previous", 2},
    {"Next", "Next", 3},
    {"Last", "Last", 4},
    {"Add", "Add", 5},
    {"Delete", "Delete", 6},
    {"Save", "Save", 7},
    {"Undo", "Cancel changes", 8},
}};

platform::ButtonPtr Take(platform::Buttons* buttons, const char* key) {
  if (!buttons) throw Error(kErrPlatform, "The toolbar's buttons cannot be reached.");
  platform::ButtonPtr button = buttons->Item(key);
  if (!button) throw Error(kErrItemNotFound, std::string("No toolbar button has the key ") + key);
  return button;
}

}  // namespace

void Ostrel::CreateButtons() {
  platform::Buttons& buttons = tlbMain->Buttons();
  for (const ButtonSpec& button : kButtons)
    buttons.Add(button.key, button.tool_tip, button.image);
}

void Ostrel::MoveComplete(EventReasonEnum, const Error*, std::int32_t&, ostrel::Recordset*) {
  mSuppressEvents = false;
  mChangeRefused = false;
  RefreshButtons();
}

void Ostrel::RefreshButtons() {
  // The first and last bookmarks are read afresh, so that the buttons follow the
  // real rows whatever added, undid or deleted rows since they were captured.
  PassOver([&] {
    RecordsetPtr rs = RS();
    if (rs->RecordCount() == 0) return;
    mFirstBookmark = rs->BookmarkAt(0);
    mLastBookmark = rs->BookmarkAt(rs->RecordCount() - 1);
  });
  platform::Buttons* buttons = nullptr;
  PassOver([&] { buttons = &tlbMain->Buttons(); });
  // Each write computes its value and sets the button by key; a failure of either
  // leaves that button alone and the next write runs.
  auto write = [&](const char* key, auto value) {
    PassOver([&] {
      bool enabled = value();
      Take(buttons, key)->setEnabled(enabled);
    });
  };
  auto off = [] { return false; };
  auto not_bof = [&] { return !RS()->Bof(); };
  auto not_first = [&] { return mFirstBookmark != RS()->Bookmark(); };
  auto not_last = [&] { return mLastBookmark != RS()->Bookmark(); };
  auto not_new = [&] { return RS()->EditMode() != adEditAdd; };

  if (Holds([&] { return RS()->Bof() && RS()->Eof(); })) {
    for (const char* key : {"First", "Previous", "Next", "Last", "Delete"})
      write(key, off);
  } else if (Holds([&] { return RS()->Bof(); })) {
    for (const char* key : {"First", "Previous", "Delete"})
      write(key, off);
  } else if (Holds([&] { return RS()->Eof(); })) {
    write("First", not_bof);
    write("Previous", not_bof);
    for (const char* key : {"Next", "Last", "Delete"})
      write(key, off);
  } else if (mAdding) {
    for (const char* key : {"First", "Previous", "Next", "Last", "Delete"})
      write(key, off);
  } else {
    write("First", not_first);
    write("Previous", not_first);
    write("Next", not_last);
    write("Last", not_last);
    write("Delete", not_new);
  }
}

}  // namespace ostrel
