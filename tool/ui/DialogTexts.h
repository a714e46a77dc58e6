// The texts the main dialog composes itself: the caption of its message
// boxes, the revision line and the Dm route's success message.
#pragma once

#include <cstdint>
#include <string>

#include "IToolPorts.h"

// The program's name: the executable's file name without its extension.
std::wstring ProgramNameFromPath(const std::wstring& executablePath);

// "RRRR    (Time HH: MM: SS)": the four characters of a packed revision,
// lowest byte first, then the local time.
std::wstring FormatRevisionLine(uint32_t packedRevision, const ordwen::LocalTime& time);

// "Download Firmware(revision:RRRR) Succeed." from INQUIRY bytes 32..35.
std::wstring FormatDmDoneText(const uint8_t* inquiry);
