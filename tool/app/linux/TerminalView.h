// The text view of the main dialog on a terminal: the bytes the operator's
// keys arrive as, decoded into keys, and the screen composed from what the
// dialog told its window. Neither part touches the terminal itself, so both
// stay plain functions of their input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ui {

enum class KeyKind {
    Char,       // a byte of typed text (UTF-8 sequences arrive byte by byte)
    Enter,
    Escape,
    Backspace,
    ClearLine,  // Ctrl-U
    Interrupt,  // Ctrl-C, read as a byte since the terminal sends no signal for it
};

struct CKey {
    KeyKind kind;
    char byte = 0;  // Char only
};

// Decodes what the terminal sends. A lone Escape byte is the Escape key only
// once no sequence follows it; the caller asks for the held byte with Flush
// when nothing more arrived within a short wait. Sequences (cursor and
// function keys) are dropped whole.
class CKeyDecoder {
public:
    void Feed(const char* bytes, size_t count, std::vector<CKey>& keys);
    // True while an Escape byte waits for its possible sequence.
    bool Pending() const { return m_state != State::Text; }
    // Ends the wait: a held lone Escape becomes the Escape key.
    void Flush(std::vector<CKey>& keys);

private:
    enum class State { Text, Escape, Csi, Ss3 };
    State m_state = State::Text;
};

// One line at the bottom of the view that takes the operator's keys before
// the main view does: a message box, or the file picker's typed path.
struct CPromptLine {
    enum class Kind { Box, Pick };
    Kind kind = Kind::Box;
    std::string text;       // UTF-8: the box's text, or the path typed so far
    std::string caption;    // the box's caption
    bool error = false;     // the box carries the error icon
    std::string hint;       // why the picker refused the last path
};

// What the view shows, in the terminal's encoding (UTF-8).
struct CScreenState {
    std::string title;
    std::string revision;      // the revision line as the dialog formatted it
    std::string path;          // the firmware path field
    int progress = 0;          // the progress bar's position, 0..100
    bool downloadEnabled = true;
    bool revisionEnabled = true;  // Get Current Revision
    bool browseEnabled = true;
    bool closing = false;      // the dialog was asked to close and waits for the worker
    std::string note;          // the last line the program wrote on standard error
    const CPromptLine* prompt = nullptr;
    int columns = 0;           // the terminal's width; 0 when unknown
};

// One whole frame: drawn from the top left corner, every line cleared to its
// end, and the rest of the screen cleared, so a redraw replaces the last
// frame in place. With a picker open, the cursor is left after the typed text.
std::string ComposeScreen(const CScreenState& state);

// Text from the dialog or the reader as the terminal may show it: control
// characters, which would steer the terminal, become '?'.
std::string Printable(const std::string& text);

// "[#####-----] 45%" for a position in 0..100 (clamped, as the control's
// range clamps it), at most `columns` wide when that is known.
std::string ProgressBar(int position, int columns);

}  // namespace ui
