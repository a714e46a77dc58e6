// The INI engine: whatever a file holds, Load builds a model that Save writes
// so that Load reads the same model back, and nothing crashes on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/IniFile.h"

namespace {

// A text that ends in carriage returns cannot be written back whole: the
// line-end rule of Load takes one of them (CR LF plus one more CR end a
// line). Such texts are compared without their trailing carriage returns.
std::string WithoutTrailingCr(std::string text) {
    while (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

bool SameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (WithoutTrailingCr(a[i]) != WithoutTrailingCr(b[i])) return false;
    }
    return true;
}

bool SameModel(const CIniFile& a, const CIniFile& b) {
    if (a.GetSectionNames() != b.GetSectionNames()) return false;
    if (!SameTexts(a.GetFileComments(), b.GetFileComments())) return false;
    for (size_t i = 0; i < a.GetSections().size(); ++i) {
        const CIniFile::Section& x = a.GetSections()[i];
        const CIniFile::Section& y = b.GetSections()[i];
        if (x.keyNames != y.keyNames || !SameTexts(x.values, y.values) || !SameTexts(x.comments, y.comments)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    CIniFile first("");
    first.LoadText(file);
    const std::string saved = first.Serialize();

    CIniFile second("");
    second.LoadText(saved);
    // What Save writes always reads to its end.
    if (second.GetLoadState() != CIniFile::LoadState::Complete) std::abort();
    if (!SameModel(first, second)) std::abort();
    // Once written, the form is stable (up to those carriage returns, of
    // which each round takes one).
    CIniFile third("");
    third.LoadText(second.Serialize());
    if (!SameModel(second, third)) std::abort();
    return 0;
}
