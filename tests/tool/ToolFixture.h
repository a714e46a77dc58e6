// A tool directory with fake ports and the scripted reader behind the export
// table; every pause lands on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "FakePorts.h"
#include "FakeReader.h"
#include "FirmwareTestImage.h"
#include "TempDir.h"
#include "binding/LibBinding.h"

class ToolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetReader();
        module.exports = FakeExportTable();
        module.executablePath = (dir.Path() / "tarvolin").wstring();
    }

    // Loads an image into the binding as the download start would.
    void UseImage(const std::vector<uint8_t>& image) {
        dir.Write("fw.bin", image);
        binding.SetFwPath((dir.Path() / "fw.bin").wstring());
    }

    CTempDir dir;
    CFakeModulePort module;
    CFakeProcessPort process;
    CFakeTimePort clock;
    CFakeLockPort lock;
    CInstalledPorts installed{&module, &process, &clock, &lock};
    CLibBinding binding;
};
