// Message codes between the dialog and the worker. The worker's own steps are
// thread messages; results and progress go to the dialog's window.
#pragma once

#include <cstdint>

constexpr uint32_t kWmUser = 0x0400;

// Steps of the flows (thread messages to the worker).
constexpr uint32_t WM_DOWNLOAD_START = kWmUser + 0x20;
constexpr uint32_t WM_DOWNLOAD_DETECT = kWmUser + 0x21;
constexpr uint32_t WM_DOWNLOAD_CHECK_MODE = kWmUser + 0x22;
constexpr uint32_t WM_DOWNLOAD_WAIT_ROM = kWmUser + 0x23;
constexpr uint32_t WM_DOWNLOAD_ERASE = kWmUser + 0x24;
constexpr uint32_t WM_DOWNLOAD_WRITE = kWmUser + 0x25;
constexpr uint32_t WM_DOWNLOAD_RESET = kWmUser + 0x26;
constexpr uint32_t WM_DOWNLOAD_WAIT_FLASH = kWmUser + 0x27;
constexpr uint32_t WM_RELEASE_DEVICE = kWmUser + 0x30;
constexpr uint32_t WM_ERASE_START = kWmUser + 0x40;
constexpr uint32_t WM_ERASE_DETECT = kWmUser + 0x41;
constexpr uint32_t WM_ERASE_RESET_ROM = kWmUser + 0x42;
constexpr uint32_t WM_ERASE_WAIT_ROM = kWmUser + 0x43;
constexpr uint32_t WM_ERASE_FLASH = kWmUser + 0x44;
constexpr uint32_t WM_ERASE_RESET = kWmUser + 0x45;
constexpr uint32_t WM_ERASE_WAIT_FLASH = kWmUser + 0x46;
constexpr uint32_t WM_DM_RESET_ROM = kWmUser + 0x51;
constexpr uint32_t WM_DM_WAIT_ROM = kWmUser + 0x52;
constexpr uint32_t WM_DM_ERASE = kWmUser + 0x53;
constexpr uint32_t WM_DM_WRITE = kWmUser + 0x54;
constexpr uint32_t WM_DM_RESET = kWmUser + 0x55;
constexpr uint32_t WM_DM_WAIT_FLASH = kWmUser + 0x56;
constexpr uint32_t WM_DM_INQUIRY = kWmUser + 0x57;
constexpr uint32_t WM_GET_REVISION = kWmUser + 0x60;

// Worker to dialog (window messages).
constexpr uint32_t WM_WORKER_EXIT = kWmUser + 0x10;
constexpr uint32_t WM_WORKER_RESULT = kWmUser + 0x11;
constexpr uint32_t WM_WORKER_PROGRESS = kWmUser + 0x12;
constexpr uint32_t WM_DM_DOWNLOAD_DONE = kWmUser + 0x13;
constexpr uint32_t WM_REVISION_RESULT = kWmUser + 0x61;
