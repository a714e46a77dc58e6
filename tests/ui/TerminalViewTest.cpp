// The terminal view's pure parts: how the operator's bytes become keys (a
// cursor key must never read as Escape, which closes the dialog), and how
// text from the dialog and the reader is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/linux/TerminalView.h"

namespace {

using ui::CKey;
using ui::KeyKind;

// A key list written compactly: E Enter, X Escape, B Backspace, U Ctrl-U,
// I interrupt, any other character itself.
std::string Spell(const std::vector<CKey>& keys) {
    std::string spelled;
    for (const CKey& key : keys) {
        switch (key.kind) {
            case KeyKind::Char: spelled += key.byte; break;
            case KeyKind::Enter: spelled += 'E'; break;
            case KeyKind::Escape: spelled += 'X'; break;
            case KeyKind::Backspace: spelled += 'B'; break;
            case KeyKind::ClearLine: spelled += 'U'; break;
            case KeyKind::Interrupt: spelled += 'I'; break;
        }
    }
    return spelled;
}

struct DecodeCase {
    const char* name;
    std::vector<std::string> reads;  // what each read() returned
    std::string keys;                // after the last read, the wait flushed
};

TEST(TerminalKeyDecoderTest, BytesBecomeKeysAndSequencesAreDroppedWhole) {
    const DecodeCase cases[] = {
        {"plain keys", {"dq"}, "dq"},
        {"enter as CR or LF", {"\r\n"}, "EE"},
        {"backspace as DEL or Ctrl-H", {"\x7f\x08"}, "BB"},
        {"Ctrl-U and Ctrl-C", {"\x15\x03"}, "UI"},
        {"other control bytes ignored (Ctrl-Z)", {"\x1a" "d"}, "d"},
        {"lone Escape at the end of a read", {"\x1b"}, "X"},
        {"cursor key", {"\x1b[A"}, ""},
        {"cursor key in application mode", {"\x1bOB"}, ""},
        {"function key with parameters", {"\x1b[15~d"}, "d"},
        {"sequence split across reads", {"\x1b", "[", "1;5C", "r"}, "r"},
        {"Escape then a key", {"\x1bq"}, "Xq"},
        {"two Escapes", {"\x1b\x1b"}, "XX"},
        {"UTF-8 bytes pass through", {"\xc3\xa9"}, "\xc3\xa9"},
    };
    for (const DecodeCase& c : cases) {
        ui::CKeyDecoder decoder;
        std::vector<CKey> keys;
        for (const std::string& read : c.reads) decoder.Feed(read.data(), read.size(), keys);
        decoder.Flush(keys);
        EXPECT_EQ(Spell(keys), c.keys) << c.name;
        EXPECT_FALSE(decoder.Pending()) << c.name;
    }
}

TEST(TerminalKeyDecoderTest, AnEscapeWaitsForItsSequenceBeforeItCounts) {
    ui::CKeyDecoder decoder;
    std::vector<CKey> keys;
    decoder.Feed("\x1b", 1, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.Pending());
    decoder.Feed("[B", 2, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(decoder.Pending());
}

TEST(TerminalViewTest, TextThatWouldSteerTheTerminalIsShownAsQuestionMarks) {
    // Revision bytes come from the reader: an escape byte among them must not
    // reach the terminal as a sequence.
    EXPECT_EQ(ui::Printable("1.0\x1b"), "1.0?");
    EXPECT_EQ(ui::Printable(std::string("A\0B\x7f", 4)), "A?B?");
    EXPECT_EQ(ui::Printable("/tmp/f\xc3\xa9.bin"), "/tmp/f\xc3\xa9.bin");

    ui::CScreenState state;
    state.title = "tarvolin";
    state.revision = "\x1b[2J";
    const std::string frame = ui::ComposeScreen(state);
    EXPECT_EQ(frame.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(frame.find("Revision  ?[2J"), std::string::npos);
}

TEST(TerminalViewTest, ProgressBarFillsInProportionAndClampsToItsRange) {
    struct Case {
        int position;
        int columns;
        std::string bar;
    } cases[] = {
        {0, 0, "[" + std::string(40, '-') + "]   0%"},
        {45, 0, "[" + std::string(18, '#') + std::string(22, '-') + "]  45%"},
        {100, 0, "[" + std::string(40, '#') + "] 100%"},
        {150, 0, "[" + std::string(40, '#') + "] 100%"},
        {-5, 0, "[" + std::string(40, '-') + "]   0%"},
        // A narrow terminal gets a shorter bar, never below ten cells.
        {50, 40, "[" + std::string(10, '#') + std::string(10, '-') + "]  50%"},
        {50, 12, "[" + std::string(5, '#') + std::string(5, '-') + "]  50%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::ProgressBar(c.position, c.columns), c.bar) << c.position << "/" << c.columns;
    }
}

}  // namespace
