// A scripted reader behind a table of the library's exports, for driving the
// tool's steps through paths the emulator cannot be asked for cheaply
// (exact attempt counts, product-ID answers, frame shapes).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CFakeReader {
    // Presence and restarts.
    bool attached = true;
    bool inRom = false;
    int opensFailingAfterRestart = 1;  // failed opens after each restart; -1 = never returns
    int opensStillFailing = 0;
    bool onlyDiskOpen = false;

    // Answers.
    bool scsiDown = true;
    uint8_t otherStatusBits = 0xFE;  // must not matter
    uint16_t pidInFlash = 0x0101;
    uint16_t pidInRom = 0x0105;
    int32_t pidResult = 1;
    int32_t inquiryResult = 1;
    int32_t readFlashResult = 1;
    bool resetRomFails = false;
    bool resetFlashFails = false;
    bool eraseFails = false;
    bool dmResetFlashFails = false;
    int writesFailing = 0;        // the next N NxWriteFlash calls fail
    int verifiesFailing = 0;      // the next N Dm verify frames fail
    bool loseScsiDownInRom = false;

    // Memory.
    std::vector<uint8_t> flash = std::vector<uint8_t>(0x10000, 0xFF);
    uint8_t watchdog = 0x01;
    uint32_t dmWriteOffset = 0;

    // What the tool did.
    std::vector<std::string> calls;
    std::vector<uint32_t> eraseFlags;
    std::vector<uint32_t> writeOffsets;
    std::vector<uint32_t> writeLengths;
    std::vector<uint32_t> dmWriteFrames;   // length of every write frame
    std::vector<uint8_t> dmWriteSequence;  // its sequence byte
    std::vector<uint32_t> dmVerifyFrames;
    std::vector<uint8_t> dmVerifySequence;
    int openCalls = 0;
    int closeCalls = 0;
    int restarts = 0;

    int Count(const std::string& call) const;
};

// The reader the export table acts on.
CFakeReader& Reader();
void ResetReader();

// The 33 exports the tool binds, all resolving to the fake.
std::map<std::string, void*> FakeExportTable();
