#include "discovery/CVelInfo.h"

namespace ordwen {

// Defined here so the class has one home for its virtual table.
CVelInfo::~CVelInfo() = default;

}  // namespace ordwen
