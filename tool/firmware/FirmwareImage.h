// The firmware image: how its path is resolved, and how the reader's revision
// is packed for the dialog. Reading the image itself is CLibBinding::LoadFwData.
#pragma once

#include <cstdint>
#include <string>

class CLibBinding;

// INQUIRY bytes 32..35 hold the product revision level.
constexpr size_t kRevisionOffset = 32;
constexpr size_t kRevisionLength = 4;
// A revision read that failed travels as the characters F, A, I, L.
constexpr uint32_t kRevisionFailMarker = 0x4C494146;

// Makes a configured path usable: slashes become the system's separator, and a
// path that is not absolute is put behind the tool's directory.
void ResolveFwPath(std::wstring& path);

// The same, against a given tool directory (ends with its separator).
void ResolveFwPathIn(std::wstring& path, const std::wstring& toolDir);

// Bytes 32..35 of INQUIRY data in one 32-bit value, byte 32 lowest.
uint32_t PackRevision(const uint8_t* inquiry);

// The four characters of a packed revision, byte 32 first.
std::string RevisionText(uint32_t packedRevision);

// What a revision read yields: the packed revision or the FAIL marker, and a
// result code when the preparation failed (0 when it did not).
struct CRevisionAnswer {
    int32_t failureCode;
    uint32_t revision;
};

// Loads and binds the library, opens the reader and reads its INQUIRY data;
// releases the reader and the library only when the read itself was reached
// (after an earlier failure the caller's release step does that).
CRevisionAnswer ReadRevision(CLibBinding& binding);
