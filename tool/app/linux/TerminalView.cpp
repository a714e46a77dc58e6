/*
 * Turns the terminal's input bytes into keys and turns a CScreenState into one frame of text and
 * control sequences. CKeyDecoder keeps its state between Feed calls, so a sequence split across
 * two reads is still dropped whole. ComposeScreen builds a list of lines, passes every text from
 * the dialog or the operator through Printable, and joins them into a frame that overwrites the
 * previous one from the top left corner.
 */
#include "app/linux/TerminalView.h"

#include <algorithm>

namespace ui {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kCtrlC = '\x03';
constexpr char kCtrlH = '\x08';
constexpr char kCtrlU = '\x15';
constexpr char kDelete = '\x7f';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr unsigned char kFirstPrintable = 0x20;
// A control sequence ends with a byte of this range; the bytes before it
// are parameters and intermediates.
constexpr unsigned char kSequenceFinalFirst = 0x40;
constexpr unsigned char kSequenceFinalLast = 0x7E;

// The sequences a frame is drawn with.
constexpr char kHome[] = "\x1b[H";
constexpr char kClearToLineEnd[] = "\x1b[K";
constexpr char kClearToScreenEnd[] = "\x1b[J";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kDim[] = "\x1b[2m";
constexpr char kBold[] = "\x1b[1m";
constexpr char kNormal[] = "\x1b[0m";

constexpr int kPercentMax = 100;
constexpr int kBarCells = 40;
// Room the bar leaves on its line: its label, brackets and the percentage.
constexpr int kBarLineOverhead = 20;
constexpr int kBarCellsMin = 10;

constexpr char kIndent[] = "  ";

// An enabled action shows its key bold and its label plain; a disabled one dims both. For example,
// Hint("d", "Download", false) gives dim "d", a space, then dim "Download".
std::string Hint(const char* key, const char* label, bool enabled) {
    std::string hint = std::string(enabled ? kBold : kDim) + key + kNormal + " ";
    hint += enabled ? std::string(label) : std::string(kDim) + label + kNormal;
    return hint;
}

}  // namespace

// A byte that ends or leaves a sequence state is consumed there; only bytes in Text state can
// become keys.
void CKeyDecoder::Feed(const char* bytes, size_t count, std::vector<CKey>& keys) {
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        const auto u = static_cast<unsigned char>(c);
        switch (m_state) {
            case State::Escape:
                if (c == '[') {
                    m_state = State::Csi;
                } else if (c == 'O') {
                    m_state = State::Ss3;
                } else {
                    // Escape then another key: both count (no Alt chords here).
                    m_state = State::Text;
                    keys.push_back({KeyKind::Escape});
                    // The byte is read again in Text state, so Escape followed by 'q' yields
                    // Escape then Char 'q'. At i == 0 the unsigned wrap is undone by the loop's
                    // ++i.
                    --i;
                }
                continue;
            case State::Csi:
                // Parameter bytes are skipped until a final byte: in Esc [ 1 ; 5 C, the bytes '1',
                // ';' and '5' are below 0x40, and 'C' ends the sequence.
                if (u >= kSequenceFinalFirst && u <= kSequenceFinalLast) m_state = State::Text;
                continue;
            case State::Ss3:
                // An SS3 sequence is exactly one byte after Esc O.
                m_state = State::Text;
                continue;
            case State::Text:
                break;
        }
        if (c == kEsc) {
            m_state = State::Escape;
        } else if (c == kCarriageReturn || c == kLineFeed) {
            keys.push_back({KeyKind::Enter});
        } else if (c == kDelete || c == kCtrlH) {
            keys.push_back({KeyKind::Backspace});
        } else if (c == kCtrlU) {
            keys.push_back({KeyKind::ClearLine});
        } else if (c == kCtrlC) {
            keys.push_back({KeyKind::Interrupt});
        } else if (u >= kFirstPrintable) {
            keys.push_back({KeyKind::Char, c});
        }
    }
}

void CKeyDecoder::Flush(std::vector<CKey>& keys) {
    // A partial CSI or SS3 sequence is discarded without a key; only a lone Escape becomes one.
    if (m_state == State::Escape) keys.push_back({KeyKind::Escape});
    m_state = State::Text;
}

std::string Printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        const auto u = static_cast<unsigned char>(c);
        // Works per byte, so UTF-8 bytes from 0x80 up are kept: "a\tb" becomes "a?b", and an
        // Escape byte also becomes '?'.
        if (u < kFirstPrintable || c == kDelete) c = '?';
    }
    return shown;
}

std::string ProgressBar(int position, int columns) {
    const int percent = std::clamp(position, 0, kPercentMax);
    int cells = kBarCells;
    // With columns 50 the bar gets 30 cells; with 25 it is clamped up to 10; when the width is
    // unknown (0) it keeps 40.
    if (columns > 0) cells = std::clamp(columns - kBarLineOverhead, kBarCellsMin, kBarCells);
    // Integer division truncates: position 45 on 30 cells fills 13 cells (1350 / 100) and leaves
    // 17 as '-'.
    const int filled = percent * cells / kPercentMax;
    std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(cells - filled), '-') + "] ";
    const std::string number = std::to_string(percent);
    // Right-aligned in three places, so the line keeps its length.
    return bar + std::string(3 - std::min<size_t>(3, number.size()), ' ') + number + "%";
}

std::string ComposeScreen(const CScreenState& state) {
    std::vector<std::string> lines;
    lines.push_back(std::string(kBold) + state.title + kNormal);
    lines.emplace_back();
    lines.push_back(std::string(kIndent) + "Revision  " + Printable(state.revision));
    lines.push_back(std::string(kIndent) + "Firmware  " + Printable(state.path));
    lines.push_back(std::string(kIndent) + "Progress  " + ProgressBar(state.progress, state.columns));
    lines.emplace_back();
    lines.push_back(std::string(kIndent) + Hint("d", "Download", state.downloadEnabled) + "   " +
                    Hint("r", "Get Current Revision", state.revisionEnabled) + "   " +
                    Hint("f", "Choose file", state.browseEnabled) + "   " + Hint("q", "Close", !state.closing));
    if (!state.note.empty()) lines.push_back(std::string(kIndent) + "Note: " + Printable(state.note));
    lines.emplace_back();

    bool cursorShown = false;
    // A box is one line; the picker takes two, a hint or instructions above the typed path.
    if (state.prompt && state.prompt->kind == CPromptLine::Kind::Box) {
        const CPromptLine& box = *state.prompt;
        // "(!)" stands for the error icon.
        lines.push_back(std::string(kIndent) + (box.error ? "(!) " : "") + kBold + Printable(box.caption) + ": " +
                        Printable(box.text) + kNormal + "   [Enter]");
    } else if (state.prompt) {
        const CPromptLine& pick = *state.prompt;
        lines.push_back(std::string(kIndent) + (pick.hint.empty() ? "Type the firmware file's path; Enter chooses it, "
                                                                    "Escape keeps the current one."
                                                                  : Printable(pick.hint)));
        lines.push_back(std::string(kIndent) + "File: " + Printable(pick.text));
        // Only the picker shows the cursor; the frame always starts by hiding it.
        cursorShown = true;
    } else if (state.closing) {
        lines.push_back(std::string(kIndent) + "Closing: waiting for the current step to end...");
    }

    std::string frame = std::string(kHideCursor) + kHome;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Each line is cleared to its end, so a shorter line leaves nothing of a longer one from
        // the previous frame.
        frame += lines[i] + kClearToLineEnd;
        if (i + 1 < lines.size()) frame += "\r\n";
    }
    // The cursor stays at the end of the last line, where a picker's typing goes.
    frame += kClearToScreenEnd;
    if (cursorShown) frame += kShowCursor;
    return frame;
}

}  // namespace ui
