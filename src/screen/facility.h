// The screen facility: the screen model, the window stack, drawing, and field
// input. One instance serves the station; procedures reach it through SF().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/display.h"
#include "screen/description.h"

namespace vox::screen {

class Facility;

enum class Completion : uint8_t { Forward, Backward, Alert };

// A field whose editing a procedure supplies (the point field of the recording
// list, the text field of the notes editor). Edit runs until the field completes
// forward, backward, or on an alert key; it uses the facility's public operations
// (ReadFieldKey, IsAlert, Beep, PutText, SetCursor, SetLastChoice, ...).
class CustomField {
 public:
  virtual ~CustomField() = default;
  virtual Completion Edit(Facility& f, int field_number) = 0;
  // Update variables: store what the field shows into its variable (default: nothing).
  virtual void Update(Facility&, int /*field_number*/) {}
  // Open screen and display fields: show the variable's value (default: nothing).
  virtual void Display(Facility&, int /*field_number*/) {}
};

struct Rect {
  int row = 1, col = 1, rows = 25, cols = 80;
};

class Facility {
 public:
  explicit Facility(platform::Console* console);
  ~Facility();
  Facility(const Facility&) = delete;
  Facility& operator=(const Facility&) = delete;

  // ---- Screens and windows -------------------------------------------------
  // Opens a screen from its description (kept by pointer: it must outlive the
  // screen). It becomes the current screen; field 1 its current field; last key 0.
  void OpenScreen(const ScreenDesc& desc);
  void CloseScreen();  // closes the current (newest) screen, restoring what was under it
  int ScreenDepth() const;
  // The description of the newest screen (null when none is open).
  const ScreenDesc* TopScreen() const;

  // Closes the screens opened after it was made when it goes out of scope, so a
  // procedure's windows close on every way out.
  class Scope {
   public:
    explicit Scope(Facility& f);
    ~Scope();
   private:
    Facility& f_;
    int depth_;
  };

  void DisplayFields();
  // Assign a value to a text area or show element: 'element' is the 0-based index
  // in the current screen's description element list. A text area shows the text
  // padded or cut to its length; a show element formats it through its picture.
  void Assign(int element, std::string_view text);
  void Assign(int element, long number);

  // Absolute position and size of a field (by number) of the current screen.
  int RowOf(int field) const;
  int ColOf(int field) const;
  int HeightOf(int field) const;
  int WidthOf(int field) const;
  // Of the current screen's window.
  Rect WindowRect() const;
  // A field's description and its worked-out colours (own, and while edited),
  // for the editors of point and text fields.
  const Element& FieldElement(int field) const;
  uint8_t FieldAttr(int field) const;
  uint8_t FieldSelectAttr(int field) const;
  // The current area: the last blanked or scrolled area, or the field being edited.
  Rect CurrentArea() const;

  void Scroll(int row, int col, int rows, int cols, int count);  // count > 0: up
  void Blank(int row = 1, int col = 1, int rows = 25, int cols = 80);
  void SetCursor(int row, int col);  // shape from insert mode: underline or block
  void HideCursor();
  void ColourOverride(int fg, int bg);
  void ColourOverrideOff();

  void Beep();

  // ---- What the dialogs (dialogs.h) draw with ------------------------------
  // The screen model and cursor, to put back as they were when a box closes.
  struct Snapshot {
    platform::Cells cells;
    platform::Cursor cursor;
  };
  Snapshot Save() const;
  void Restore(const Snapshot& s);
  void PlaceCursor(const platform::Cursor& c);
  // Blanks with a double-line frame, and text, in the colour given: the colour
  // override does not apply.
  void DrawBox(int row, int col, int rows, int cols, uint8_t attr);
  void WriteText(int row, int col, std::string_view bytes, uint8_t attr);
  // Opens a screen that the facility keeps (the description with it) without
  // disturbing the input state (last key, help name) of the screen under it,
  // and presents it; closed with CloseScreen.
  void OpenOverlay(std::unique_ptr<ScreenDesc> desc);

  // Direct drawing into the model (rows and columns absolute).
  platform::Cell& At(int row, int col);
  void PutText(int row, int col, std::string_view bytes, uint8_t attr);
  void PutAttr(int row, int col, int len, uint8_t attr);
  const platform::Cells& cells() const;
  const platform::Cursor& cursor() const;
  // Mirrors the model onto the console (done before every key read anyway).
  void Present();
  // Ctrl+L and resize: the console redraws everything from the model.
  platform::Console& console();

  // ---- Input ---------------------------------------------------------------
  void InputStep();
  int LastKey() const;
  int LastField() const;
  int LastChoice() const;
  void SetLastChoice(int choice);
  int FieldCount() const;
  void SelectField(int n);
  int CurrentField() const;
  void UpdateVariables();
  void Alert();                    // empties the alert keys
  void Alert(int key);
  void Alert(int first, int last);  // a range; at most 16 ranges are kept
  bool IsAlert(int key) const;
  void SetHelpFile(std::string name);    // "VOXMERIL" or "VOXMERIL.HLP": extension is HLP
  void SetDefaultHelp(std::string name);
  const std::string& CurrentHelp() const;
  bool InsertMode() const;
  void SetInsertMode(bool on);
  int WaitKey();  // one key (F1 shows help first when there is a help name); stores last key
  // Reads a key for a field: presents the screen, shows help on F1/Shift+F1 when
  // there is a current help name, shows the stop window on Ctrl+Break, and
  // returns the key (also stored as the last key).
  int ReadFieldKey();
  // Polled by the store while it waits: Ctrl+Break shows the stop window.
  void CheckBreak();
  // Shows the help screen 'name' from the help file in a window placed by the
  // current area, and returns when the user leaves it (Esc, F1 or Enter).
  void ShowHelp(const std::string& name);
  // Where the help file was found ("" when it is not found).
  std::string HelpFilePath() const;
  void SetLastKey(int key);
  // Waits at most timeout_ms for a key without touching the input state:
  // the key, or key::kNone. Ctrl+Break comes back as key::kBreak.
  int PollKey(int timeout_ms);

  // Called for every unit of work the facility does between key reads (each
  // field an input step visits, each screen opened, each beep), so that a test
  // can tell a loop that runs on without reading a key from one that waits.
  void SetStepHook(std::function<void()> hook);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The station's facility.
Facility& SF();
void SetFacility(Facility* f);

}  // namespace vox::screen
