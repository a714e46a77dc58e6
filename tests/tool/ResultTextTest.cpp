// The result texts the tool shows must be the ones of its string table: the
// program's resource script is read here and every result ID looked up in it,
// so a text or an ID changed on one side only is caught.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "EmulatorWorld.h"
#include "flash/ResultCodes.h"

namespace {

// ID number by symbol, from the "#define IDS_... N" lines of resource.h.
std::map<std::string, int> ReadIds(const std::string& header) {
    std::map<std::string, int> ids;
    const std::regex define(R"(^\s*#define\s+(IDS_\w+)\s+(\d+))");
    std::istringstream lines(header);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, define)) ids[m[1]] = std::stoi(m[2]);
    }
    return ids;
}

// Text by ID number, from the STRINGTABLE block of the resource script.
std::map<int, std::string> ReadStringTable(const std::string& script, const std::map<std::string, int>& ids) {
    std::map<int, std::string> table;
    const std::regex entry(R"(^\s*(IDS_\w+)\s+"([^"]*)\")");
    std::istringstream lines(script);
    bool inside = false;
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("STRINGTABLE", 0) == 0) inside = true;
        else if (inside && line.rfind("END", 0) == 0) break;
        else if (inside && std::regex_search(line, m, entry) && ids.count(m[1])) table[ids.at(m[1])] = m[2];
    }
    return table;
}

TEST(ResultText, EveryResultIdHasTheTextOfTheStringTable) {
    const std::string dir = BuildTreePath(TARVOLIN_RESOURCE_DIR);
    const std::map<int, std::string> table =
        ReadStringTable(ReadFileText(dir + "/TARVOLIN.rc"), ReadIds(ReadFileText(dir + "/resource.h")));
    const int32_t results[] = {kResultDownloadSucceed, kResultLoadFwDataFail,  kResultDetectDeviceFail,
                               kResultLoadLibFail,     kResultLoadFunFail,     kResultResetDeviceFail,
                               kResultNotSupportScsiDown, kResultEraseFlashFail, kResultUpdateFlashFail,
                               kResultEraseSucceed,    kResultGetPidFail,      kResultDisableWatchDogFail};
    ASSERT_FALSE(table.empty()) << "no string table read from " << dir;
    for (int32_t id : results) {
        SCOPED_TRACE(id);
        ASSERT_EQ(table.count(id), 1u) << "the string table has no entry with this ID";
        EXPECT_EQ(ResultText(id), table.at(id));
    }
}

// The finished-flow values and IDs outside the table have no text.
TEST(ResultText, ValuesOutsideTheTableHaveNoText) {
    for (int32_t id : {kResultDownloadDone, kResultEraseDone, int32_t{101}, int32_t{114}, int32_t{-1}}) {
        EXPECT_STREQ(ResultText(id), "") << id;
    }
}

}  // namespace
